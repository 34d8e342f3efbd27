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
  const usize old_len = length;
  length = new_len;
  // The first header of the first L bytes, stepped over while the next one lies inside; the
  // zero-filled tail stops the walk at the new, empty header. The headers before the old
  // length are the caller's bytes, so the walk runs on checked offsets, as Messages::next.
  usize cur = 0;
  for (;;) {
    usize clen = cmsg_len_at(buffer.ptr + cur);
    if (clen < HDR || clen > new_len - cur) break;
    usize next = cur + align_up(clen);
    // Never past the old length: the new message's space must fit behind the header found.
    if (next > old_len || new_len - next < HDR) break;
    usize nlen = cmsg_len_at(buffer.ptr + next);
    if (nlen > new_len - next || align_up(nlen) > new_len - next) break;
    cur = next;
  }
  cmsghdr h;
  memset(&h, 0, sizeof h);
  h.cmsg_len = decltype(h.cmsg_len)(HDR + d);
  h.cmsg_level = SOL_SOCKET;
  h.cmsg_type = type;
  memcpy(buffer.ptr + cur, &h, HDR);
  if (d) memcpy(buffer.ptr + cur + HDR, src, d);
  return true;
}

}  // namespace

bool SocketAncillary::add_fds(keel::Slice<const os::fd::RawFd> fds) {
  return add_to_buffer(buffer_, length_, truncated_, fds.ptr, fds.len, sizeof(os::fd::RawFd), SCM_RIGHTS);
}

bool SocketAncillary::add_creds(keel::Slice<const SocketCred> creds) {
  return add_to_buffer(buffer_, length_, truncated_, creds.ptr, creds.len, sizeof(SocketCred), SCM_CREDENTIALS);
}

// The walk runs on offsets into the span, never on pointers formed from a length read out of
// it: a header whose cmsg_len claims more bytes than remain ends the walk.
Option<keel::Result<AncillaryData, AncillaryError>> Messages::next() {
  const usize len = buffer_.len;
  usize at;
  if (current_ == nullptr) {
    if (len < HDR) return keel::None;
    at = 0;
  } else {
    const usize cur = usize(current_ - buffer_.ptr);
    const usize clen = cmsg_len_at(current_);
    if (clen < HDR || clen > len - cur) return keel::None;
    at = cur + align_up(clen);  // clen is within the span, so this cannot wrap
    if (at > len || len - at < HDR) return keel::None;
    const usize nlen = cmsg_len_at(buffer_.ptr + at);
    if (nlen > len - at || align_up(nlen) > len - at) return keel::None;
    if (at == cur) return keel::None;
  }
  cmsghdr h;
  memcpy(&h, buffer_.ptr + at, HDR);
  const usize clen = usize(h.cmsg_len);
  if (clen > len - at) return keel::None;
  current_ = buffer_.ptr + at;
  Bytes data(current_ + HDR, clen >= HDR ? clen - HDR : 0);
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
