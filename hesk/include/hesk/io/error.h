// hesk::io::Error: the one-word error of every OS call, and its 42 kinds.
#pragma once

#include <stddef.h>

#include <type_traits>

#include "keel/any.h"
#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/fmt/traits.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/str/str.h"

namespace alloc::collections { struct TryReserveError; }

namespace hesk::io {

using keel::i32;
using keel::u64;
using keel::u8;
using keel::usize;

enum class ErrorKind : u8 {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
  NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
  NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
  DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
  InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  FilesystemQuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock,
  CrossesDevices, TooManyLinks, InvalidFilename, ArgumentListTooLong, Interrupted,
  Unsupported, UnexpectedEof, OutOfMemory, InProgress, Other, Uncategorized,
};
inline constexpr usize ERROR_KIND_COUNT = 42;

// The kind's name (Debug) and description (Display).
HESK_EXPORT keel::Str error_kind_name(ErrorKind k);
HESK_EXPORT keel::Str error_kind_description(ErrorKind k);
HESK_EXPORT keel::fmt::Result fmt_error_kind_display(ErrorKind k, keel::fmt::Formatter& f);
HESK_EXPORT keel::fmt::Result fmt_error_kind_debug(ErrorKind k, keel::fmt::Formatter& f);

// A statically allocated fixed error: message and kind, 8-byte aligned so the tag bits are 0.
struct alignas(8) SimpleMessage {
  keel::Str message;
  ErrorKind kind;
};

// The C++ way to write the error object a Custom error owns: derive from ErrorObject and
// override the formatting (and optionally description, source, cause). Error::new_object
// builds the object's operations table from these.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const = 0;
  virtual keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const = 0;
  virtual keel::Str description() const { return "description() is deprecated; use Display"; }
  virtual const ErrorObject* source() const { return nullptr; }
  virtual const ErrorObject* cause() const { return source(); }
};

struct ErrorVTable;

// A borrowed error object: data pointer and operations table (data null: none).
struct DynError {
  const void* data;
  const ErrorVTable* vtable;
};

// The Display-only table of an error object: destroy, size, alignment, Display.
struct DisplayVTable {
  void (*drop)(void* self);
  usize size;
  usize align;
  keel::fmt::Result (*fmt_display)(const void* self, keel::fmt::Formatter* f);
};

// The operations table of an error object, in the fixed slot order of type-erased values:
// destroy, size, alignment, then Debug, Display, the Display-only table, source, type
// identity, description, cause, provide. `drop` may be null (nothing to destroy); a size of 0
// means there is no storage to free.
struct ErrorVTable {
  void (*drop)(void* self);
  usize size;
  usize align;
  keel::fmt::Result (*fmt_debug)(const void* self, keel::fmt::Formatter* f);
  keel::fmt::Result (*fmt_display)(const void* self, keel::fmt::Formatter* f);
  const DisplayVTable* display_vtable;
  DynError (*source)(const void* self);
  keel::u128 (*type_id)(const void* self);
  keel::Str (*description)(const void* self);
  DynError (*cause)(const void* self);
  void (*provide)(const void* self, void* request);
};

// The heap record of a Custom error: the owning pointer to the error object (data pointer,
// operations table), then the kind.
struct alignas(8) Custom {
  void* data;
  const ErrorVTable* vtable;
  ErrorKind kind;
};
static_assert(sizeof(Custom) == 24 && offsetof(Custom, vtable) == 8 && offsetof(Custom, kind) == 16);

namespace detail {
// Tables built for ErrorObject types carry this `provide` (a library function, so its address
// is one in the whole process) and one more slot after the fixed ones: the object as an
// ErrorObject.
HESK_EXPORT void provide_nothing(const void* self, void* request);
struct ObjectVTable {
  ErrorVTable base;
  const ErrorObject* (*as_object)(const void* self);
};
// The table of a borrowed ErrorObject (what source and cause hand out): no storage of its own.
HESK_EXPORT extern const ObjectVTable BORROWED_OBJECT_VTABLE;
inline DynError borrowed(const ErrorObject* o) { return DynError{o, o ? &BORROWED_OBJECT_VTABLE.base : nullptr}; }
// The ErrorObject behind a table built for one, else null (an object from another front end).
inline const ErrorObject* as_object(DynError e) {
  if (!e.data || e.vtable->provide != &provide_nothing) return nullptr;
  return reinterpret_cast<const ObjectVTable*>(e.vtable)->as_object(e.data);
}

template <class T>
struct ObjectOps {
  static const T* self(const void* p) { return static_cast<const T*>(p); }
  static void drop(void* p) { static_cast<T*>(p)->~T(); }
  static keel::fmt::Result debug(const void* p, keel::fmt::Formatter* f) { return self(p)->fmt_debug(*f); }
  static keel::fmt::Result display(const void* p, keel::fmt::Formatter* f) { return self(p)->fmt_display(*f); }
  static DynError source(const void* p) { return borrowed(self(p)->source()); }
  static keel::u128 type_id(const void*) { return keel::u128(keel::any::type_id_of<T>()); }
  static keel::Str description(const void* p) { return self(p)->description(); }
  static DynError cause(const void* p) { return borrowed(self(p)->cause()); }
  static const ErrorObject* object(const void* p) { return self(p); }
  static constexpr DisplayVTable DISPLAY{&drop, sizeof(T), alignof(T), &display};
  static constexpr ObjectVTable VTABLE{
      {&drop, sizeof(T), alignof(T), &debug, &display, &DISPLAY, &source, &type_id, &description, &cause,
       &provide_nothing},
      &object};
};
}  // namespace detail

namespace sys { HESK_EXPORT ErrorKind decode_error_kind(i32 code); }

class [[nodiscard]] Error {
 public:
  // The packed word: low two bits are the tag.
  static constexpr u64 TAG_SIMPLE_MESSAGE = 0b00;
  static constexpr u64 TAG_CUSTOM = 0b01;
  static constexpr u64 TAG_OS = 0b10;
  static constexpr u64 TAG_SIMPLE = 0b11;
  static constexpr u64 TAG_MASK = 0b11;

  static constexpr Error from_raw_os_error(i32 code) {
    return Error((u64(keel::u32(code)) << 32) | TAG_OS);
  }
  HESK_EXPORT static Error last_os_error();
  static constexpr Error from_kind(ErrorKind k) { return Error((u64(k) << 32) | TAG_SIMPLE); }
  static Error from_static(const SimpleMessage* m) { return Error(reinterpret_cast<u64>(m)); }
  // A Custom error holding a copy of `message` (a StringError object).
  HESK_EXPORT static Error new_(ErrorKind kind, keel::Str message);
  // A Custom error owning the error object (data, table): the data is destroyed and freed
  // through the table when the error is.
  HESK_EXPORT static Error _new(ErrorKind kind, void* data, const ErrorVTable* vtable);
  // A Custom error owning `object` (allocated with the size/alignment given).
  HESK_EXPORT static Error _new(ErrorKind kind, ErrorObject* object, usize size, usize align);
  // A Custom error owning `object`, an ErrorObject type allocated for T.
  template <class T>
  static Error new_object(ErrorKind kind, T* object) {
    static_assert(std::is_base_of_v<ErrorObject, T>);
    return _new(kind, object, &detail::ObjectOps<T>::VTABLE.base);
  }
  HESK_EXPORT static Error from_try_reserve(const ::alloc::collections::TryReserveError&);

  Error(Error&& o) noexcept : repr_(o.repr_) { o.repr_ = from_kind(ErrorKind::Other).repr_; }
  Error& operator=(Error&& o) noexcept {
    if (this != &o) {
      drop();
      repr_ = o.repr_;
      o.repr_ = from_kind(ErrorKind::Other).repr_;
    }
    return *this;
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  constexpr ~Error() { drop(); }

  constexpr u64 repr() const { return repr_; }
  constexpr u64 tag() const { return repr_ & TAG_MASK; }
  constexpr bool is_os() const { return tag() == TAG_OS; }

  HESK_EXPORT ErrorKind kind() const;
  keel::Option<i32> raw_os_error() const {
    if (is_os()) return i32(repr_ >> 32);
    return keel::None;
  }
  const SimpleMessage* simple_message() const {
    return tag() == TAG_SIMPLE_MESSAGE ? reinterpret_cast<const SimpleMessage*>(repr_) : nullptr;
  }
  const Custom* custom() const {
    return tag() == TAG_CUSTOM ? reinterpret_cast<const Custom*>(repr_ - 1) : nullptr;
  }
  // The error object of a Custom error (data null for the other forms).
  DynError get_dyn() const { return custom() ? DynError{custom()->data, custom()->vtable} : DynError{nullptr, nullptr}; }
  // The error object of a Custom error built from an ErrorObject; null otherwise.
  const ErrorObject* get_ref() const { return detail::as_object(get_dyn()); }
  // The lower-level error (absent except for Custom), through the object's table.
  const ErrorObject* source() const {
    return custom() ? detail::as_object(custom()->vtable->source(custom()->data)) : nullptr;
  }
  // The deprecated forms: `cause` as source, and a short text (a kind's description, the
  // static message, or the error object's own).
  const ErrorObject* cause() const {
    return custom() ? detail::as_object(custom()->vtable->cause(custom()->data)) : nullptr;
  }
  HESK_EXPORT keel::Str description() const;

  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit constexpr Error(u64 repr) : repr_(repr) {}
  constexpr void drop() {
    if (tag() == TAG_CUSTOM) drop_custom();
  }
  HESK_EXPORT void drop_custom();
  u64 repr_;
};
static_assert(sizeof(Error) == 8);

}  // namespace hesk::io

// A result of no value and an I/O error is the error word alone (0 for success).
template <>
struct keel::result::NonZeroWordError<hesk::io::Error> : std::true_type {};

namespace hesk::io {

template <class T>
using Result = keel::Result<T, Error>;
static_assert(sizeof(Result<keel::Unit>) == 8 && sizeof(Result<usize>) == 16);

namespace error::repr_bitpacked {
// The error word unpacked; the cases in this order: Os(code), Kind(kind),
// StaticMessage(record), Custom(heap record).
struct ErrorView {
  enum class Tag : u8 { Os = 0, Kind = 1, StaticMessage = 2, Custom = 3 };
  Tag tag;
  union {
    i32 code;
    ErrorKind kind;
    const SimpleMessage* message;
    const Custom* custom;
  };
  static constexpr ErrorView os(i32 c) { ErrorView v{Tag::Os, {}}; v.code = c; return v; }
  static constexpr ErrorView simple(ErrorKind k) { ErrorView v{Tag::Kind, {}}; v.kind = k; return v; }
  static constexpr ErrorView static_message(const SimpleMessage* m) { ErrorView v{Tag::StaticMessage, {}}; v.message = m; return v; }
  static constexpr ErrorView custom_record(const Custom* c) { ErrorView v{Tag::Custom, {}}; v.custom = c; return v; }
};

// The packed word. Packing a Custom view hands the record's ownership to the word.
struct Repr {
  u64 word;
  static Repr new_(ErrorView v) {
    switch (v.tag) {
      case ErrorView::Tag::Os: return Repr{(u64(keel::u32(v.code)) << 32) | Error::TAG_OS};
      case ErrorView::Tag::Kind: return Repr{(u64(v.kind) << 32) | Error::TAG_SIMPLE};
      case ErrorView::Tag::StaticMessage: return Repr{reinterpret_cast<u64>(v.message)};
      default: return Repr{reinterpret_cast<u64>(v.custom) + Error::TAG_CUSTOM};
    }
  }
};

inline ErrorView decode_repr(u64 word) {
  switch (word & Error::TAG_MASK) {
    case Error::TAG_OS: return ErrorView::os(i32(word >> 32));
    case Error::TAG_SIMPLE: return ErrorView::simple(ErrorKind(u8(word >> 32)));
    case Error::TAG_SIMPLE_MESSAGE: return ErrorView::static_message(reinterpret_cast<const SimpleMessage*>(word));
    default: return ErrorView::custom_record(reinterpret_cast<const Custom*>(word - Error::TAG_CUSTOM));
  }
}
}  // namespace error::repr_bitpacked

// Fixed errors shared by the library.
namespace errors {
HESK_EXPORT extern const SimpleMessage NUL_IN_FILE_NAME;   // "file name contained an unexpected NUL byte"
HESK_EXPORT extern const SimpleMessage NUL_IN_DATA;        // "data provided contains a nul byte"
}  // namespace errors

// The C library's text for an OS error code, written through the sink.
HESK_EXPORT keel::fmt::Result write_os_error_text(i32 code, keel::fmt::Formatter& f);

}  // namespace hesk::io

namespace keel::fmt {
template <>
struct Display<hesk::io::ErrorKind> {
  static Result fmt(hesk::io::ErrorKind k, Formatter& f) { return hesk::io::fmt_error_kind_display(k, f); }
};
template <>
struct Debug<hesk::io::ErrorKind> {
  static Result fmt(hesk::io::ErrorKind k, Formatter& f) { return hesk::io::fmt_error_kind_debug(k, f); }
};
template <>
struct Display<hesk::io::Error> {
  static Result fmt(const hesk::io::Error& e, Formatter& f) { return e.fmt_display(f); }
};
template <>
struct Debug<hesk::io::Error> {
  static Result fmt(const hesk::io::Error& e, Formatter& f) { return e.fmt_debug(f); }
};
}  // namespace keel::fmt
