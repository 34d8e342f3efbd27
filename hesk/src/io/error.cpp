// hesk::io::Error: packing, kinds, the errno table and the text forms.
#include "hesk/io/error.h"

#include <errno.h>
#include <string.h>

#include "alloc/alloc.h"
#include "alloc/raw_vec.h"
#include "alloc/string.h"
#include "keel/fmt/format.h"
#include "keel/panicking.h"

// Declared by hand to get the POSIX form, which returns an int and fills the buffer. With GNU
// extensions on, strerror_r from string.h is a different function that returns a char* and may
// leave the buffer untouched.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace hesk::io {

namespace {

// Indexed by the numeric value of ErrorKind, so the order must follow the enum exactly. A new kind
// needs an entry at the same position here and in KIND_DESCRIPTIONS.
constexpr keel::Str KIND_NAMES[ERROR_KIND_COUNT] = {
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
    "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
    "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
    "FilesystemQuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
    "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
    "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "Other", "Uncategorized",
};

constexpr keel::Str KIND_DESCRIPTIONS[ERROR_KIND_COUNT] = {
    "entity not found", "permission denied", "connection refused", "connection reset",
    "host unreachable", "network unreachable", "connection aborted", "not connected",
    "address in use", "address not available", "network down", "broken pipe",
    "entity already exists", "operation would block", "not a directory", "is a directory",
    "directory not empty", "read-only filesystem or storage medium",
    "filesystem loop or indirection limit (e.g. symlink loop)", "stale network file handle",
    "invalid input parameter", "invalid data", "timed out", "write zero", "no storage space",
    "seek on unseekable file", "filesystem quota exceeded", "file too large", "resource busy",
    "executable file busy", "deadlock", "cross-device link or rename", "too many links",
    "invalid filename", "argument list too long", "operation interrupted", "unsupported",
    "unexpected end of file", "out of memory", "in progress", "other error", "uncategorized error",
};

// errno value -> kind for codes 1..DECODE_TABLE_LEN; everything else is Uncategorized.
constexpr usize DECODE_TABLE_LEN = 122;
// The array is wrapped in a struct because a function can't return a bare array, and the table is
// built by a constexpr function.
struct DecodeTable {
  ErrorKind kinds[DECODE_TABLE_LEN];
};
constexpr DecodeTable make_decode_table() {
  DecodeTable t{};
  // This must come first: value-initialized slots would hold kind 0, whose name is NotFound, and
  // codes without an entry would be misreported.
  for (auto& k : t.kinds) k = ErrorKind::Uncategorized;
  struct Entry { int code; ErrorKind kind; };
  // Several codes may share a kind, as EPERM and EACCES do, so the code can't be recovered from
  // the kind.
  constexpr Entry entries[] = {
      {EPERM, ErrorKind::PermissionDenied}, {ENOENT, ErrorKind::NotFound},
      {EINTR, ErrorKind::Interrupted}, {E2BIG, ErrorKind::ArgumentListTooLong},
      {EAGAIN, ErrorKind::WouldBlock}, {ENOMEM, ErrorKind::OutOfMemory},
      {EACCES, ErrorKind::PermissionDenied}, {EBUSY, ErrorKind::ResourceBusy},
      {EEXIST, ErrorKind::AlreadyExists}, {EXDEV, ErrorKind::CrossesDevices},
      {ENOTDIR, ErrorKind::NotADirectory}, {EISDIR, ErrorKind::IsADirectory},
      {EINVAL, ErrorKind::InvalidInput}, {ETXTBSY, ErrorKind::ExecutableFileBusy},
      {EFBIG, ErrorKind::FileTooLarge}, {ENOSPC, ErrorKind::StorageFull},
      {ESPIPE, ErrorKind::NotSeekable}, {EROFS, ErrorKind::ReadOnlyFilesystem},
      {EMLINK, ErrorKind::TooManyLinks}, {EPIPE, ErrorKind::BrokenPipe},
      {EDEADLK, ErrorKind::Deadlock}, {ENAMETOOLONG, ErrorKind::InvalidFilename},
      {ENOSYS, ErrorKind::Unsupported}, {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
      {ELOOP, ErrorKind::FilesystemLoop}, {EADDRINUSE, ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable}, {ENETDOWN, ErrorKind::NetworkDown},
      {ENETUNREACH, ErrorKind::NetworkUnreachable}, {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ECONNRESET, ErrorKind::ConnectionReset}, {ENOTCONN, ErrorKind::NotConnected},
      {ETIMEDOUT, ErrorKind::TimedOut}, {ECONNREFUSED, ErrorKind::ConnectionRefused},
      {EHOSTUNREACH, ErrorKind::HostUnreachable}, {EINPROGRESS, ErrorKind::InProgress},
      {ESTALE, ErrorKind::StaleNetworkFileHandle}, {EDQUOT, ErrorKind::FilesystemQuotaExceeded},
  };
  // Codes start at 1 and slots at 0, so ENOENT, which is 2, fills slot 1. The table is evaluated
  // at compile time, so an entry with a code above 122 would stop the build instead of writing out
  // of bounds.
  for (const Entry& e : entries) t.kinds[e.code - 1] = e.kind;
  return t;
}
constexpr DecodeTable DECODE_TABLE = make_decode_table();

// The object behind Error::new_: an owned message.
class StringError final : public ErrorObject {
 public:
  explicit StringError(::alloc::String s) : text_(static_cast<::alloc::String&&>(s)) {}
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const override { return f.write_str(text_.as_str()); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const override;
  keel::Str description() const override { return text_.as_str(); }

 private:
  ::alloc::String text_;
};

keel::fmt::Result StringError::fmt_debug(keel::fmt::Formatter& f) const { return keel::fmt::debug_str(text_.as_str(), f); }

// An ErrorObject given with its allocation's size and alignment: owns it and frees it so.
class SizedObject final : public ErrorObject {
 public:
  // Takes ownership of o. Size and align must be those of its allocation, since they are handed
  // back to the allocator; a size of 0 means there is no memory to free.
  SizedObject(ErrorObject* o, usize size, usize align) : object_(o), size_(size), align_(align) {}
  ~SizedObject() override {
    // The destructor is virtual, so this call destroys the concrete object. It has to run before
    // the memory is released, and plain delete would not pass on the given size and alignment.
    object_->~ErrorObject();
    if (size_) __vorn_dealloc(object_, size_, align_);
  }
  // All queries go straight to the wrapped object, so the wrapper does not show up in messages or
  // in the source chain.
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const override { return object_->fmt_display(f); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const override { return object_->fmt_debug(f); }
  keel::Str description() const override { return object_->description(); }
  const ErrorObject* source() const override { return object_->source(); }
  const ErrorObject* cause() const override { return object_->cause(); }

 private:
  ErrorObject* object_;
  usize size_;
  usize align_;
};

// The Debug form of an error object through its table.
struct DynDebug {
  DynError e;
  // The table takes untyped pointers, so this adapter lets a DynError be used as a field value in
  // Error::fmt_debug.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return e.vtable->fmt_debug(e.data, &f); }
};

// A cast from void* adjusts nothing, so p must have been stored as a pointer to the ErrorObject
// base and not to a derived class that might place it elsewhere.
const ErrorObject* borrowed_self(const void* p) { return static_cast<const ErrorObject*>(p); }
keel::fmt::Result borrowed_debug(const void* p, keel::fmt::Formatter* f) { return borrowed_self(p)->fmt_debug(*f); }
keel::fmt::Result borrowed_display(const void* p, keel::fmt::Formatter* f) { return borrowed_self(p)->fmt_display(*f); }
DynError borrowed_source(const void* p) { return detail::borrowed(borrowed_self(p)->source()); }
// This is the id of the base class, so every borrowed object reports the same one whatever its
// concrete type.
keel::u128 borrowed_type_id(const void*) { return keel::u128(keel::any::type_id_of<ErrorObject>()); }
keel::Str borrowed_description(const void* p) { return borrowed_self(p)->description(); }
DynError borrowed_cause(const void* p) { return detail::borrowed(borrowed_self(p)->cause()); }
// No drop function and size 0 mean that nothing is destroyed or freed through this table: the
// object belongs to someone else.
constexpr DisplayVTable BORROWED_DISPLAY{nullptr, 0, 1, &borrowed_display};

// The C library's message for `code`, read into a 128-byte buffer. Under a locale whose
// character set is not UTF-8 the bytes may not be valid UTF-8; each invalid sequence becomes
// U+FFFD (only then is an owned copy made).
::alloc::borrow::CowStr os_error_text(i32 code, char (&buf)[128]) {
  __builtin_memset(buf, 0, sizeof buf);
  // Only a negative result panics. For an unknown code glibc returns a positive EINVAL but still
  // writes a text such as "Unknown error 9999", which is then used.
  if (__xpg_strerror_r(code, buf, sizeof buf) < 0) keel::panicking::panic("strerror_r failure");
  const keel::Str raw = keel::Str::from_cstr(buf);
  // The result may point into buf, so the caller must own buf and keep it alive for as long as the
  // text is used.
  return ::alloc::String::from_utf8_lossy(keel::Bytes(reinterpret_cast<const keel::u8*>(raw.ptr), raw.len));
}

}  // namespace

void detail::provide_nothing(const void*, void*) {}
// Like BORROWED_DISPLAY this table owns nothing. Its last entry turns the untyped data pointer
// back into an ErrorObject.
const detail::ObjectVTable detail::BORROWED_OBJECT_VTABLE{
    {nullptr, 0, 1, &borrowed_debug, &borrowed_display, &BORROWED_DISPLAY, &borrowed_source, &borrowed_type_id,
     &borrowed_description, &borrowed_cause, &detail::provide_nothing},
    &borrowed_self};

const SimpleMessage errors::NUL_IN_FILE_NAME{"file name contained an unexpected NUL byte", ErrorKind::InvalidInput};
const SimpleMessage errors::NUL_IN_DATA{"data provided contains a nul byte", ErrorKind::InvalidInput};

// There is no range check here or in error_kind_description, so k must be a real enumerator.
keel::Str error_kind_name(ErrorKind k) { return KIND_NAMES[u8(k)]; }
keel::Str error_kind_description(ErrorKind k) { return KIND_DESCRIPTIONS[u8(k)]; }
keel::fmt::Result fmt_error_kind_display(ErrorKind k, keel::fmt::Formatter& f) {
  return f.write_str(error_kind_description(k));
}
keel::fmt::Result fmt_error_kind_debug(ErrorKind k, keel::fmt::Formatter& f) { return f.write_str(error_kind_name(k)); }

ErrorKind sys::decode_error_kind(i32 code) {
  // The unsigned subtraction lets one comparison reject both ends: 0 wraps to 4294967295 and
  // negative codes also become huge, while 2 becomes slot 1.
  keel::u32 index = keel::u32(code) - 1;
  if (index < DECODE_TABLE_LEN) return DECODE_TABLE.kinds[index];
  return ErrorKind::Uncategorized;
}

// errno is overwritten by later library calls, so call this directly after the failed one.
Error Error::last_os_error() { return from_raw_os_error(errno); }

Error Error::new_(ErrorKind kind, keel::Str message) {
  // This yields raw memory, so the object is constructed in place on the next line; new_object
  // then takes it over.
  StringError* obj = ::alloc::alloc::alloc_one<StringError>();
  new (obj) StringError(::alloc::String::from(message));
  return new_object(kind, obj);
}

// Takes ownership of data, which vtable must match: its drop, size and align are later used to
// destroy and free it. The triple is kept in a heap-allocated Custom.
Error Error::_new(ErrorKind kind, void* data, const ErrorVTable* vtable) {
  Custom* c = static_cast<Custom*>(__vorn_alloc(sizeof(Custom), alignof(Custom)));
  if (!c) {
    // The payload already belongs to this function, so it is destroyed and its memory freed before
    // the allocation failure is reported.
    if (vtable->drop) vtable->drop(data);
    if (vtable->size) __vorn_dealloc(data, vtable->size, vtable->align);
    ::alloc::alloc::handle_alloc_error(::alloc::alloc::layout_of<Custom>());
  }
  *c = Custom{data, vtable, kind};
  // Adding 1 marks the pointer as custom in the low bits, which alignment leaves at zero: a box at
  // 0x5000 is stored as 0x5001. drop_custom takes the 1 off again.
  return Error(reinterpret_cast<u64>(c) + 1);
}

// The wrapper remembers size and align, so an object from a foreign allocation can go through the
// same new_object path as a StringError.
Error Error::_new(ErrorKind kind, ErrorObject* object, usize size, usize align) {
  SizedObject* obj = ::alloc::alloc::alloc_one<SizedObject>();
  new (obj) SizedObject(object, size, align);
  return new_object(kind, obj);
}

Error Error::from_try_reserve(const ::alloc::collections::TryReserveError&) {
  return from_kind(ErrorKind::OutOfMemory);
}

void Error::drop_custom() {
  // Valid only while the tag is custom; for the other forms this would not be the address of a
  // box.
  Custom* c = reinterpret_cast<Custom*>(repr_ - 1);
  // The error becomes a plain kind before the payload is destroyed, so repr_ never refers to freed
  // memory, even if the payload's destructor unwinds.
  repr_ = from_kind(ErrorKind::Other).repr_;
  // The order matters: destroy the payload, free its memory, then free the box. The table is
  // reached through c, so the box has to go last.
  if (c->vtable->drop) c->vtable->drop(c->data);
  if (c->vtable->size) __vorn_dealloc(c->data, c->vtable->size, c->vtable->align);
  __vorn_dealloc(c, sizeof(Custom), alignof(Custom));
}

ErrorKind Error::kind() const {
  // The tag tells how to read repr_: as a pointer to a message or box, or as a number in the upper
  // 32 bits.
  switch (tag()) {
    case TAG_SIMPLE_MESSAGE: return simple_message()->kind;
    case TAG_CUSTOM: return custom()->kind;
    // The raw code is stored and translated on each call, so the original errno is kept. Code 2
    // gives NotFound.
    case TAG_OS: return sys::decode_error_kind(i32(repr_ >> 32));
    default: return ErrorKind(u8(repr_ >> 32));
  }
}

keel::Str Error::description() const {
  switch (tag()) {
    // An OS error gets the fixed text of its kind here, not the C library's message: the returned
    // Str has no buffer to live in.
    case TAG_OS: return error_kind_description(kind());
    case TAG_SIMPLE: return error_kind_description(kind());
    case TAG_SIMPLE_MESSAGE: return simple_message()->message;
    // This text belongs to the payload, so it is valid only while the error lives.
    default: return custom()->vtable->description(custom()->data);
  }
}

keel::fmt::Result write_os_error_text(i32 code, keel::fmt::Formatter& f) {
  char buf[128];
  return f.write_str(os_error_text(code, buf).as_str());
}

keel::fmt::Result Error::fmt_display(keel::fmt::Formatter& f) const {
  switch (tag()) {
    case TAG_OS: {
      i32 code = i32(repr_ >> 32);
      // A failed write stops here, so the suffix is not added after a broken message. Code 2 reads
      // "No such file or directory (os error 2)" in the C locale.
      if (write_os_error_text(code, f).is_err()) return keel::fmt::ERR;
      return keel::fmt::write_to<" (os error {})">(f, code);
    }
    case TAG_SIMPLE: return f.write_str(error_kind_description(kind()));
    case TAG_SIMPLE_MESSAGE: return f.write_str(simple_message()->message);
    default: return custom()->vtable->fmt_display(custom()->data, &f);
  }
}

keel::fmt::Result Error::fmt_debug(keel::fmt::Formatter& f) const {
  ErrorKind k = kind();
  switch (tag()) {
    case TAG_OS: {
      i32 code = i32(repr_ >> 32);
      char buf[128];
      // The text may refer to buf, so both must stay in scope until finish has written the fields.
      const ::alloc::borrow::CowStr text = os_error_text(code, buf);
      return f.debug_struct("Os").field("code", code).field("kind", k).field("message", text.as_str()).finish();
    }
    case TAG_SIMPLE: return f.debug_tuple("Kind").field(k).finish();
    case TAG_SIMPLE_MESSAGE:
      return f.debug_struct("Error").field("kind", k).field("message", simple_message()->message).finish();
    default:
      return f.debug_struct("Custom").field("kind", k).field("error", DynDebug{get_dyn()}).finish();
  }
}

}  // namespace hesk::io
