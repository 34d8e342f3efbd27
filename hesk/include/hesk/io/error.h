// hesk::io::Error: the one-word error of every OS call, and its 42 kinds.
#pragma once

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

// The interface of the error object a Custom error owns. Its destructor runs when the error
// is destroyed; the storage is freed with the size and alignment recorded at construction.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const = 0;
  virtual keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const = 0;
  virtual keel::Str description() const { return "description() is deprecated; use Display"; }
  virtual const ErrorObject* source() const { return nullptr; }
  virtual const ErrorObject* cause() const { return source(); }
};

struct alignas(8) Custom {
  ErrorObject* error;
  usize error_size;
  usize error_align;
  ErrorKind kind;
};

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
  // A Custom error owning `object` (allocated with the size/alignment given).
  HESK_EXPORT static Error _new(ErrorKind kind, ErrorObject* object, usize size, usize align);
  template <class T>
  static Error new_object(ErrorKind kind, T* object) { return _new(kind, object, sizeof(T), alignof(T)); }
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
  // The error object of a Custom error; null for the other forms.
  const ErrorObject* get_ref() const { return custom() ? custom()->error : nullptr; }
  const ErrorObject* source() const { return custom() ? custom()->error->source() : nullptr; }
  // The deprecated forms: the lower-level error (absent except for Custom), and a short text
  // (a kind's description, the static message, or the error object's own).
  const ErrorObject* cause() const { return custom() ? custom()->error->cause() : nullptr; }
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
