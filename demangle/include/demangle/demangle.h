// demangle: readable text for the language's mangled symbol names, in the legacy scheme (an
// Itanium-style nested name with a hash element) and the compact scheme (paths, generic
// arguments, types and constants with back-references). Names in neither scheme pass through.
#pragma once

#include <concepts>
#include <string_view>

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/str/str.h"

namespace demangle {

using keel::usize;

// The most bytes one demangled name is printed with; past it the text ends in
// "{size limit reached}".
inline constexpr usize MAX_SIZE = 1000000;

namespace legacy {

// A legacy name: the text after the prefix up to (not including) the closing "E", and the
// number of length-prefixed elements in it.
struct Demangle {
  keel::Str inner;
  usize elements;

  // The elements joined with "::", escapes decoded; the alternate form drops a trailing hash
  // element ("h" and hexadecimal digits).
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};

}  // namespace legacy

namespace v0 {

// A compact-scheme name: the text after the prefix, up to the end of its path (and the
// instantiating root's path when there is one).
struct Demangle {
  keel::Str inner;

  // Never fails on malformed text: prints what it understood, then "{invalid syntax}" or
  // "{recursion limit reached}" (and "?" for each later attempt to parse). The alternate form
  // hides root disambiguators and the type suffixes of integer constants.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};

}  // namespace v0

// The scheme a name was recognised in, with its parsed form.
struct DemangleStyle {
  enum class Kind : keel::u8 { Legacy = 0, V0 = 1 };
  Kind kind;
  legacy::Demangle legacy;  // Kind::Legacy
  v0::Demangle v0;          // Kind::V0

  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};

// A name and how it demangles: the recognised style (none: printed as it came), the whole
// input, and trailing text kept after the mangled part (".cold" and the like).
struct Demangle {
  keel::Option<DemangleStyle> style;
  keel::Str original;
  keel::Str suffix;

  // Plain: everything; alternate ({:#}): without hashes and root disambiguators. Output is cut
  // at MAX_SIZE bytes and then ends in "{size limit reached}"; the suffix follows.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return fmt_display(f); }
  // The input text as a std::string_view.
  std::string_view as_str() const { return std::string_view(original.ptr, original.len); }
};

// The error of try_demangle: the name is in neither scheme.
struct TryDemangleError {
  keel::Str original;
  // Display: "not a mangled name"; Debug: "TryDemangleError".
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

// Always succeeds; a name in neither scheme has no style and prints unchanged.
HESK_EXPORT Demangle demangle(keel::Str s);
// The same, but a name in neither scheme is an error.
HESK_EXPORT keel::Result<Demangle, TryDemangleError> try_demangle(keel::Str s);

// std::string_view in (exactly that type, so that literals keep choosing the overloads above).
inline Demangle demangle(std::same_as<std::string_view> auto s) { return demangle(keel::Str(s.data(), s.size())); }
inline keel::Result<Demangle, TryDemangleError> try_demangle(std::same_as<std::string_view> auto s) {
  return try_demangle(keel::Str(s.data(), s.size()));
}

// A sink that passes at most `remaining` bytes on to `inner` and refuses every write that would
// exceed them; `exhausted` then tells a refusal from a failure of the inner sink.
class SizeLimitedFmtAdapter {
 public:
  SizeLimitedFmtAdapter(keel::fmt::Sink inner, usize limit) : inner_(inner), remaining_(limit) {}
  HESK_EXPORT keel::fmt::Sink as_sink();
  bool exhausted() const { return exhausted_; }

 private:
  static keel::fmt::Result write_str(void* self, const char* p, usize n);
  static keel::fmt::Result write_char(void* self, keel::u32 c);
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* args);
  static const keel::fmt::WriteVTable VTABLE;
  keel::fmt::Sink inner_;
  usize remaining_;
  bool exhausted_ = false;
};

}  // namespace demangle
