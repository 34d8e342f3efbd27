// The owned C string: checked and unchecked construction from bytes and vectors, the
// conversions that reuse its allocation, and the texts of its errors.
#include "alloc/ffi/c_str.h"

#include "alloc/fmt.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/format.h"
#include "keel/option.h"
#include "keel/str/validations.h"

namespace alloc::ffi::c_str {

// Owns a byte buffer that ends in a nul, with len_ counting that nul and equal to the size of the
// allocation. Construction goes through a byte vector: the checked routes search for a nul and
// return the vector inside the error, then the unchecked ones add the terminator if needed, trim
// the capacity and adopt the buffer. The consuming conversions go the other way, using take to
// hand the allocation to a vector without copying. Because deallocation passes len_ as the size,
// each route in must keep length and allocation size equal.
CString::CString() : ptr_(nullptr), len_(0) {
  void* p = __vorn_alloc(1, 1);
  if (!p) ::alloc::alloc::handle_alloc_error({1, 1});
  ptr_ = static_cast<u8*>(p);
  ptr_[0] = 0;
  len_ = 1;
}

void CString::reset() {
  if (ptr_) __vorn_dealloc(ptr_, len_, 1);
  release();
}

// Gives up the buffer to the caller. A string without one is first replaced by a fresh empty
// string, so the result has at least its terminator and into_bytes can subtract one from the
// length.
u8* CString::take(usize* len) {
  if (!ptr_) *this = CString();
  u8* p = ptr_;
  *len = len_;
  release();
  return p;
}

keel::Result<CString, NulError> CString::new_(keel::Bytes bytes, keel::panic::Caller loc) {
  usize capacity;
  if (__builtin_add_overflow(bytes.len, usize{1}, &capacity)) keel::option::unwrap_failed(loc);
  // One byte extra leaves room for the terminator: "abc" gets capacity 4, which from_vec_unchecked
  // fills exactly, so no reallocation follows.
  Vec<u8> v = Vec<u8>::with_capacity(capacity, loc);
  v.extend_from_slice(bytes, loc);
  // The copy is made before the search because the error also hands back an owned vector of the
  // bytes.
  keel::Option<usize> nul = keel::ffi::c_str::find_nul(bytes);
  if (nul.is_some()) return keel::Err(NulError(*nul, static_cast<Vec<u8>&&>(v)));
  return keel::Ok(from_vec_unchecked(static_cast<Vec<u8>&&>(v)));
}

// Reuses the vector's own buffer; on an interior nul the untouched vector travels back in the
// error.
keel::Result<CString, NulError> CString::new_(Vec<u8>&& bytes, keel::panic::Caller) {
  keel::Option<usize> nul = keel::ffi::c_str::find_nul(bytes.as_slice());
  if (nul.is_some()) return keel::Err(NulError(*nul, static_cast<Vec<u8>&&>(bytes)));
  return keel::Ok(from_vec_unchecked(static_cast<Vec<u8>&&>(bytes)));
}

// The caller promises that the bytes hold no nul; one inside would make C code see a shorter
// string.
CString CString::from_vec_unchecked(Vec<u8>&& bytes) {
  Vec<u8> v = static_cast<Vec<u8>&&>(bytes);
  if (v.len() == v.capacity()) {
    // Grows by exactly one byte instead of doubling, as the string will not grow further: length 5
    // and capacity 5 become capacity 6, and the later shrink finds nothing to trim.
    raw_vec::ReserveResult r = v.try_reserve_exact(1);
    if (r.is_err()) raw_vec::handle_error(r.error());
  }
  v.data()[v.len()] = 0;
  v.set_len(v.len() + 1);
  return from_vec_with_nul_unchecked(static_cast<Vec<u8>&&>(v));
}

keel::Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8>&& bytes) {
  keel::Option<usize> nul = keel::ffi::c_str::find_nul(bytes.as_slice());
  if (nul.is_none())
    return keel::Err(FromVecWithNulError(FromVecWithNulError::Kind::NotNulTerminated, 0, static_cast<Vec<u8>&&>(bytes)));
  // The first nul must be the last byte. For the four bytes a, nul, b, nul the search gives 1, and
  // 2 differs from 4, so the error is InteriorNul at 1. An empty vector has no nul and fails
  // above.
  if (*nul + 1 != bytes.len())
    return keel::Err(FromVecWithNulError(FromVecWithNulError::Kind::InteriorNul, *nul, static_cast<Vec<u8>&&>(bytes)));
  return keel::Ok(from_vec_with_nul_unchecked(static_cast<Vec<u8>&&>(bytes)));
}

CString CString::from_vec_with_nul_unchecked(Vec<u8>&& bytes) {
  Vec<u8> v = static_cast<Vec<u8>&&>(bytes);
  // An empty vector breaks the caller's promise; it holds no C string to take over.
  if (v.is_empty()) return CString();
  // Brings the capacity down to the length, since only the length is kept and it later serves as
  // the size to free.
  v.shrink_to_fit();
  usize len;
  raw_vec::RawVecInner buf = v.into_raw_parts(&len);
  return CString(static_cast<u8*>(buf.ptr), len);
}

// Takes ownership back from into_raw. The size is recovered by measuring, so the terminator must
// still be where it was: a nul written earlier would give the wrong size on release.
CString CString::from_raw(char* p) { return CString(reinterpret_cast<u8*>(p), __builtin_strlen(p) + 1); }

CString CString::from(CStr s) {
  keel::Bytes b = s.to_bytes_with_nul();
  void* p = __vorn_alloc(b.len, 1);
  if (!p) ::alloc::alloc::handle_alloc_error({b.len, 1});
  __builtin_memcpy(p, b.ptr, b.len);
  return CString(static_cast<u8*>(p), b.len);
}

char* CString::into_raw() && {
  usize len;
  return reinterpret_cast<char*>(take(&len));
}

Vec<u8> CString::into_bytes_with_nul() && {
  usize len;
  u8* p = take(&len);
  // The allocation is exactly len bytes, so the length also serves as the capacity.
  return Vec<u8>::from_raw_parts(raw_vec::RawVecInner{len, p}, len);
}

Vec<u8> CString::into_bytes() && {
  Vec<u8> v = static_cast<CString&&>(*this).into_bytes_with_nul();
  // The terminator leaves the length but stays in the capacity, so one spare byte remains.
  v.set_len(v.len() - 1);
  return v;
}

keel::Result<String, IntoStringError> CString::into_string() && {
  Vec<u8> v = static_cast<CString&&>(*this).into_bytes();
  keel::Result<keel::Unit, keel::str::Utf8Error> r = keel::str::validations::run_utf8_validation(v.as_slice());
  // The spare byte left by into_bytes takes the terminator again, so rebuilding the string for the
  // error needs no reallocation.
  if (r.is_err()) return keel::Err(IntoStringError(from_vec_unchecked(static_cast<Vec<u8>&&>(v)), r.error()));
  return keel::Ok(String::from_utf8_unchecked(static_cast<Vec<u8>&&>(v)));
}

BoxCStr CString::into_boxed_c_str() && { return BoxCStr(static_cast<CString&&>(*this)); }

borrow::CowStr CString::to_string_lossy() const { return String::from_utf8_lossy(as_bytes()); }
borrow::CowStr to_string_lossy(CStr s) { return String::from_utf8_lossy(s.to_bytes()); }

void clone_into(CStr source, CString& target) {
  keel::Bytes src = source.to_bytes_with_nul();
  usize old_len;
  u8* old = target.take(&old_len);
  // Length 0 tells the vector that no old content matters, so a reservation asks for exactly
  // src.len bytes in total.
  Vec<u8> v = Vec<u8>::from_raw_parts(raw_vec::RawVecInner{old_len, old}, 0);
  // `source` may lie inside the target's allocation, which only moves when it is too small
  // to hold the source, and so cannot contain it.
  if (v.capacity() < src.len) {
    raw_vec::ReserveResult r = v.try_reserve_exact(src.len);
    if (r.is_err()) raw_vec::handle_error(r.error());
  }
  // The source may overlap the target's buffer, for example when it is a suffix of the same
  // string, so memmove is needed rather than memcpy.
  __builtin_memmove(v.data(), src.ptr, src.len);
  v.set_len(src.len);
  target = CString::from_vec_with_nul_unchecked(static_cast<Vec<u8>&&>(v));
}

keel::fmt::Result NulError::fmt_display(keel::fmt::Formatter& f) const {
  return keel::fmt::write_to<"nul byte found in provided data at position: {}">(f, position_);
}

keel::fmt::Result NulError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field2_finish("NulError", keel::fmt::debug_value(position_), keel::fmt::debug_value(bytes_));
}

keel::fmt::Result FromVecWithNulError::fmt_display(keel::fmt::Formatter& f) const {
  if (kind_ == Kind::NotNulTerminated) return f.write_str("data provided is not nul terminated");
  return keel::fmt::write_to<"data provided contains an interior nul byte at pos {}">(f, position_);
}

namespace {
// Debug view of the kind and position together, so that the position appears only for InteriorNul,
// as in InteriorNul(3).
struct VecNulKind {
  FromVecWithNulError::Kind kind;
  usize position;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    if (kind == FromVecWithNulError::Kind::NotNulTerminated) return f.write_str("NotNulTerminated");
    return f.debug_tuple_field1_finish("InteriorNul", keel::fmt::debug_value(position));
  }
};
}  // namespace

keel::fmt::Result FromVecWithNulError::fmt_debug(keel::fmt::Formatter& f) const {
  VecNulKind k{kind_, position_};
  return f.debug_struct_field2_finish("FromVecWithNulError", "error_kind", keel::fmt::debug_value(k), "bytes",
                                      keel::fmt::debug_value(bytes_));
}

keel::fmt::Result IntoStringError::fmt_display(keel::fmt::Formatter& f) const {
  return f.pad("C string contained non-utf8 bytes");
}

keel::fmt::Result IntoStringError::fmt_debug(keel::fmt::Formatter& f) const {
  CStr inner = inner_.as_c_str();
  return f.debug_struct_field2_finish("IntoStringError", "inner", keel::fmt::debug_value(inner), "error",
                                      keel::fmt::debug_value(error_));
}

}  // namespace alloc::ffi::c_str
