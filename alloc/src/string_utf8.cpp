// Owned strings from UTF-8 bytes: checked, and lossy with U+FFFD for invalid sequences.
#include "alloc/string.h"
#include "keel/str/lossy.h"
#include "keel/str/validations.h"

namespace alloc {

namespace {
constexpr keel::Str REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
}

keel::Result<String, FromUtf8Error> String::from_utf8(Vec<keel::u8>&& bytes) {
  keel::Result<keel::Unit, keel::str::Utf8Error> r = keel::str::validations::run_utf8_validation(bytes.as_slice());
  // The error takes over the rejected buffer, so the caller can still recover the bytes from it.
  if (r.is_err()) return keel::Err(FromUtf8Error(static_cast<Vec<keel::u8>&&>(bytes), r.error()));
  return keel::Ok(from_utf8_unchecked(static_cast<Vec<keel::u8>&&>(bytes)));
}

borrow::CowStr String::from_utf8_lossy(keel::Bytes bytes) {
  keel::str::lossy::Utf8Chunks chunks(bytes);
  keel::Option<keel::str::lossy::Utf8Chunk> first = chunks.next();
  // A first chunk with no invalid part means the whole input was valid, so the result borrows it
  // without allocating, and the input must outlive that result. Empty input also ends here.
  if (first.is_none() || first->invalid().is_empty()) return borrow::CowStr::borrowed(keel::Str::from_utf8_unchecked(bytes));
  // One allocation of the input's length suffices unless many short invalid sequences grow
  // into three-byte replacement characters.
  String out = with_capacity(bytes.len);
  out.push_str(first->valid());
  out.push_str(REPLACEMENT_UTF8);
  for (keel::Option<keel::str::lossy::Utf8Chunk> c = chunks.next(); c.is_some(); c = chunks.next()) {
    out.push_str(c->valid());
    // Only the last chunk can lack an invalid part, when the text ends in valid bytes; it must not
    // gain a replacement character.
    if (!c->invalid().is_empty()) out.push_str(REPLACEMENT_UTF8);
  }
  return borrow::CowStr::owned(static_cast<String&&>(out));
}

String String::from_utf8_lossy_owned(Vec<keel::u8>&& bytes) {
  // Validating first lets a valid vector become the string without a copy; otherwise the bytes are
  // read again and a new string is built.
  if (keel::str::validations::run_utf8_validation(bytes.as_slice()).is_ok())
    return from_utf8_unchecked(static_cast<Vec<keel::u8>&&>(bytes));
  return from_utf8_lossy(bytes.as_slice()).into_owned();
}

String FromUtf8Error::into_utf8_lossy() { return String::from_utf8_lossy_owned(into_bytes()); }

}  // namespace alloc
