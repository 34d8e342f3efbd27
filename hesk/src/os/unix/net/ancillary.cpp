// Control messages: appending SCM_RIGHTS and SCM_CREDENTIALS messages to a caller's buffer
// and walking the messages of a received one. The header walk follows the kernel's
// CMSG_NXTHDR so that buffers built here and by C code read the same.
#include "hesk/os/unix/net/ancillary.h"

#include <string.h>

#include "keel/fmt/builders.h"

namespace hesk::os::unix::net {

namespace {

constexpr usize HDR = sizeof(cmsghdr);
static_assert(HDR == 16 || HDR == 12, "control-message header of an unknown size");
constexpr usize ALIGN = sizeof(usize);

constexpr usize align_up(usize n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }

usize cmsg_len_at(const keel::u8* p) {
  cmsghdr h;
  memcpy(&h, p, HDR);
  return usize(h.cmsg_len);
}

bool add_to_buffer(BytesMut buffer, usize& length, bool& truncated, const void* src, usize count, usize size,
                   int type) {
  truncated = false;
  usize d;
  if (__builtin_mul_overflow(count, size, &d) || d > 0xffffffffu) return false;
  // In full width: a 32-bit sum could wrap for a huge d and under-reserve the data.
  const usize space = align_up(HDR) + align_up(d);
  usize new_len;
  if (__builtin_add_overflow(length, space, &new_len) || new_len > buffer.len) return false;
  memset(buffer.ptr + length, 0, new_len - length);
  length = new_len;
  // The first header of the first L bytes, stepped over while the next one lies inside; the
  // zero-filled tail stops the walk at the new, empty header.
  keel::u8* base = buffer.ptr;
  keel::u8* end = base + new_len;
  keel::u8* cur = base;
  for (;;) {
    usize clen = cmsg_len_at(cur);
    if (clen < HDR) break;
    keel::u8* next = cur + align_up(clen);
    if (next + HDR > end || next == cur) break;
    if (next + align_up(cmsg_len_at(next)) > end) break;
    cur = next;
  }
  cmsghdr h;
  memset(&h, 0, sizeof h);
  h.cmsg_len = decltype(h.cmsg_len)(HDR + d);
  h.cmsg_level = SOL_SOCKET;
  h.cmsg_type = type;
  memcpy(cur, &h, HDR);
  if (d) memcpy(cur + HDR, src, d);
  return true;
}

}  // namespace

bool SocketAncillary::add_fds(keel::Slice<const os::fd::RawFd> fds) {
  return add_to_buffer(buffer_, length_, truncated_, fds.ptr, fds.len, sizeof(os::fd::RawFd), SCM_RIGHTS);
}

bool SocketAncillary::add_creds(keel::Slice<const SocketCred> creds) {
  return add_to_buffer(buffer_, length_, truncated_, creds.ptr, creds.len, sizeof(SocketCred), SCM_CREDENTIALS);
}

Option<keel::Result<AncillaryData, AncillaryError>> Messages::next() {
  const keel::u8* begin = buffer_.ptr;
  const keel::u8* end = buffer_.ptr + buffer_.len;
  const keel::u8* candidate;
  if (current_ == nullptr) {
    if (buffer_.len < HDR) return keel::None;
    candidate = begin;
  } else {
    usize clen = cmsg_len_at(current_);
    if (clen < HDR) return keel::None;
    candidate = current_ + align_up(clen);
    if (candidate + HDR > end || candidate + align_up(cmsg_len_at(candidate)) > end) return keel::None;
  }
  if (candidate == current_) return keel::None;
  current_ = candidate;
  cmsghdr h;
  memcpy(&h, current_, HDR);
  // A first header longer than the span keeps its data inside the span.
  usize data_len = usize(h.cmsg_len) >= HDR ? usize(h.cmsg_len) - HDR : 0;
  if (current_ + HDR + data_len > end) data_len = usize(end - current_) - HDR;
  Bytes data(current_ + HDR, data_len);
  using R = keel::Result<AncillaryData, AncillaryError>;
  if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS) return R(keel::Ok(AncillaryData(AncillaryData::Kind::Rights, data)));
  if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_CREDENTIALS)
    return R(keel::Ok(AncillaryData(AncillaryData::Kind::Credentials, data)));
  return R(keel::Err(AncillaryError{h.cmsg_level, h.cmsg_type}));
}

keel::fmt::Result AncillaryError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("Unknown", "cmsg_level", keel::fmt::debug_value(cmsg_level), "cmsg_type",
                                      keel::fmt::debug_value(cmsg_type));
}

}  // namespace hesk::os::unix::net
