// The format records shared with compiled callers (Arguments, FormatArg, Placeholder,
// Formatter, the sink table) and the entry points of the format engine.
#pragma once

#include "keel/base.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace keel::num::fmt { struct Formatted; }

namespace keel::fmt {

class Formatter;
class Result;
struct Arguments;
template <usize N>
struct BoundArguments;
struct DebugStruct;
struct DebugTuple;
struct DebugList;
struct DebugSet;
struct DebugMap;

// keel::fmt::Error: the formatting failure; carries no cause.
struct Error {
  constexpr bool operator==(const Error&) const = default;
  // Display: "an error occurred when formatting an argument" through pad; Debug: "Error".
  HESK_EXPORT Result fmt_display(Formatter& f) const;
  HESK_EXPORT Result fmt_debug(Formatter& f) const;
};

// The one-byte result of every formatting operation: 0 success, 1 Error.
class [[nodiscard]] Result {
 public:
  constexpr Result() : bits_(0) {}
  constexpr Result(Error) : bits_(1) {}
  constexpr bool is_ok() const { return bits_ == 0; }
  constexpr bool is_err() const { return bits_ != 0; }
  constexpr bool operator==(const Result&) const = default;

 private:
  u8 bits_;
};
static_assert(sizeof(Result) == 1);
inline constexpr Result OK{};
inline constexpr Result ERR{Error{}};

// A formatting function: (value pointer, formatter) -> result.
using FormatFn = Result (*)(const void* value, Formatter* f);

// The text-sink interface table, in slot order. Only write_str is required; the defaults for
// write_char and write_fmt are `default_write_char` and `default_write_fmt`.
struct WriteVTable {
  void (*drop)(void* self);
  usize size;
  usize align;
  Result (*write_str)(void* self, const char* ptr, usize len);
  Result (*write_char)(void* self, u32 c);
  Result (*write_fmt)(void* self, const Arguments* args);
};
static_assert(sizeof(WriteVTable) == 48);

HESK_EXPORT Result default_write_char(void* self, const WriteVTable* vt, u32 c);
HESK_EXPORT Result default_write_fmt(void* self, const WriteVTable* vt, const Arguments* args);

enum class Alignment : u8 { Left = 0, Right = 1, Center = 2, Unknown = 3 };

enum class CountSpec : u64 { Literal = 0, FromArgument = 1, Implied = 2 };

// Flag bits of Placeholder and Formatter.
namespace flags {
inline constexpr u32 PLUS_SIGN = 0x1;
inline constexpr u32 MINUS_SIGN = 0x2;
inline constexpr u32 ALTERNATE = 0x4;
inline constexpr u32 ZERO_PAD = 0x8;
inline constexpr u32 DEBUG_LOWER_HEX = 0x10;
inline constexpr u32 DEBUG_UPPER_HEX = 0x20;
}  // namespace flags

// One argument entry: a value with its formatting function, or (value pointer null) a count
// that supplies a width or precision.
struct FormatArg {
  const void* value;
  union {
    FormatFn fmt;
    u64 count;
  };

  static constexpr FormatArg from_value(const void* v, FormatFn f) {
    FormatArg a{};
    a.value = v;
    a.fmt = f;
    return a;
  }
  static constexpr FormatArg from_count(u64 n) {
    FormatArg a{};
    a.value = nullptr;
    a.count = n;
    return a;
  }
  constexpr bool is_count() const { return value == nullptr; }
};
static_assert(sizeof(FormatArg) == 16);

struct Placeholder {
  CountSpec precision_kind;
  u64 precision;
  CountSpec width_kind;
  u64 width;
  u64 position;
  u32 fill;
  u32 flags;
  Alignment align;
};
static_assert(sizeof(Placeholder) == 56);
static_assert(offsetof(Placeholder, fill) == 40 && offsetof(Placeholder, flags) == 44 &&
              offsetof(Placeholder, align) == 48);

// A prepared format: literal pieces, argument entries and optional placeholder records.
struct Arguments {
  const Str* pieces;
  usize pieces_len;
  const FormatArg* args;
  usize args_len;
  const Placeholder* placeholders;  // null: every argument with default options, in order
  usize placeholders_len;

  Arguments() = default;
  constexpr Arguments(const Str* pieces_, usize pieces_len_, const FormatArg* args_, usize args_len_,
                      const Placeholder* placeholders_, usize placeholders_len_)
      : pieces(pieces_),
        pieces_len(pieces_len_),
        args(args_),
        args_len(args_len_),
        placeholders(placeholders_),
        placeholders_len(placeholders_len_) {}
  // The value of format_args<"...">(...) lives only until the end of its full expression: a
  // copy would point at its dead argument entries. Pass it straight to the call that uses it.
  template <usize N>
  Arguments(const BoundArguments<N>&) = delete;
  template <usize N>
  Arguments& operator=(const BoundArguments<N>&) = delete;

  // The text when the format is constant (no arguments, at most one piece).
  constexpr Option<Str> as_str() const {
    if (args_len == 0 && pieces_len == 0) return Str();
    if (args_len == 0 && pieces_len == 1) return pieces[0];
    return None;
  }
  HESK_EXPORT usize capacity_hint() const;

  static constexpr Arguments new_const(const Str* pieces, usize n) {
    return Arguments{pieces, n, nullptr, 0, nullptr, 0};
  }

  // Display and Debug: the prepared format written to the Formatter's sink; its options
  // are ignored.
  HESK_EXPORT Result fmt_display(Formatter& f) const;
  Result fmt_debug(Formatter& f) const { return fmt_display(f); }
};
static_assert(sizeof(Arguments) == 48);
static_assert(offsetof(Arguments, placeholders) == 32);

// A text sink seen through its table: what the Formatter and the driver write to.
struct Sink {
  void* self;
  const WriteVTable* vtable;

  Result write_str(Str s) const { return vtable->write_str(self, s.ptr, s.len); }
  Result write_char(u32 c) const { return vtable->write_char(self, c); }
  Result write_fmt(const Arguments& args) const { return vtable->write_fmt(self, &args); }
};

// A value to render in Debug form, as the builders take it: the value and its formatting
// function (the layout of a borrowed trait object).
struct DebugValue {
  const void* value;
  FormatFn fmt;
};

// The engine's driver: writes `args` into the sink.
HESK_EXPORT Result write(void* sink, const WriteVTable* vtable, const Arguments* args);

// The options of one placeholder plus the sink; passed to every formatting function.
// Layout shared with compiled formatting functions (64 bytes).
class Formatter {
 public:
  constexpr Formatter(void* sink, const WriteVTable* vtable)
      : width_present_(0), width_(0), precision_present_(0), precision_(0), sink_(sink),
        vtable_(vtable), fill_(' '), flags_(0), align_(Alignment::Unknown) {}

  // Unpadded forwarding to the sink.
  Result write_str(Str s) { return vtable_->write_str(sink_, s.ptr, s.len); }
  Result write_char(u32 c) { return vtable_->write_char(sink_, c); }
  HESK_EXPORT Result write_fmt(const Arguments& args);

  // Padding operations (the one place where width, fill, alignment and precision apply).
  HESK_EXPORT Result pad(Str s);
  HESK_EXPORT Result pad_integral(bool is_nonnegative, Str prefix, Str digits);
  // The sign and pre-assembled number pieces (float output); default alignment Right.
  HESK_EXPORT Result pad_formatted_parts(const ::keel::num::fmt::Formatted& formatted);

  // Copies every option (width, precision, fill, flags, alignment) of `other` and keeps
  // this Formatter's sink.
  void copy_options(const Formatter& other) {
    width_present_ = other.width_present_;
    width_ = other.width_;
    precision_present_ = other.precision_present_;
    precision_ = other.precision_;
    fill_ = other.fill_;
    flags_ = other.flags_;
    align_ = other.align_;
  }

  u32 fill() const { return fill_; }
  Alignment align() const { return align_; }
  Option<usize> width() const { return has_width() ? Option<usize>(width_) : None; }
  Option<usize> precision() const { return has_precision() ? Option<usize>(precision_) : None; }
  bool has_width() const { return width_present_ & 1; }
  usize width_value() const { return width_; }
  bool has_precision() const { return precision_present_ & 1; }
  usize precision_value() const { return precision_; }
  u32 flags() const { return flags_; }
  bool plus_sign() const { return flags_ & flags::PLUS_SIGN; }
  bool minus_sign() const { return flags_ & flags::MINUS_SIGN; }
  bool alternate() const { return flags_ & flags::ALTERNATE; }
  bool zero_pad() const { return flags_ & flags::ZERO_PAD; }
  bool debug_lower_hex() const { return flags_ & flags::DEBUG_LOWER_HEX; }
  bool debug_upper_hex() const { return flags_ & flags::DEBUG_UPPER_HEX; }

  // The Formatter's own sink; writing to it is what write_str/write_char do (unpadded).
  Sink sink() const { return Sink{sink_, vtable_}; }
  Sink as_sink() const { return sink(); }

  // Structured Debug output (keel/fmt/builders.h).
  HESK_EXPORT DebugStruct debug_struct(Str name);
  HESK_EXPORT DebugTuple debug_tuple(Str name);
  HESK_EXPORT DebugList debug_list();
  HESK_EXPORT DebugSet debug_set();
  HESK_EXPORT DebugMap debug_map();
  HESK_EXPORT Result debug_struct_field1_finish(Str name, Str n1, DebugValue v1);
  HESK_EXPORT Result debug_struct_field2_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2);
  HESK_EXPORT Result debug_struct_field3_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2,
                                                Str n3, DebugValue v3);
  HESK_EXPORT Result debug_struct_field4_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2,
                                                Str n3, DebugValue v3, Str n4, DebugValue v4);
  HESK_EXPORT Result debug_struct_field5_finish(Str name, Str n1, DebugValue v1, Str n2, DebugValue v2,
                                                Str n3, DebugValue v3, Str n4, DebugValue v4, Str n5,
                                                DebugValue v5);
  // `names` and `values` must have the same length (an assertion failure otherwise).
  HESK_EXPORT Result debug_struct_fields_finish(Str name, Slice<const Str> names, Slice<const DebugValue> values);
  HESK_EXPORT Result debug_tuple_field1_finish(Str name, DebugValue v1);
  HESK_EXPORT Result debug_tuple_field2_finish(Str name, DebugValue v1, DebugValue v2);
  HESK_EXPORT Result debug_tuple_field3_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3);
  HESK_EXPORT Result debug_tuple_field4_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3,
                                               DebugValue v4);
  HESK_EXPORT Result debug_tuple_field5_finish(Str name, DebugValue v1, DebugValue v2, DebugValue v3,
                                               DebugValue v4, DebugValue v5);
  HESK_EXPORT Result debug_tuple_fields_finish(Str name, Slice<const DebugValue> values);

  // Option setters, for the driver and for renderers that adjust options temporarily.
  void set_width(bool present, usize w) { width_present_ = present; width_ = w; }
  void set_precision(bool present, usize p) { precision_present_ = present; precision_ = p; }
  void set_fill(u32 c) { fill_ = c; }
  void set_flags(u32 f) { flags_ = f; }
  void set_align(Alignment a) { align_ = a; }

 private:
  friend struct FormatterLayout;
  u64 width_present_;
  u64 width_;
  u64 precision_present_;
  u64 precision_;
  void* sink_;
  const WriteVTable* vtable_;
  u32 fill_;
  u32 flags_;
  Alignment align_;
};
static_assert(sizeof(Formatter) == 64);

}  // namespace keel::fmt
