// Text forms of the address types. Without width or precision the text is assembled on the
// stack and handed to the sink in one call; with either, it is padded as a whole.
#include "keel/fmt/traits.h"
#include "keel/net/display_buffer.h"
#include "keel/net/socket_addr.h"

namespace keel::net {

using display_buffer::DisplayBuffer;

namespace {

char* put_u8(char* p, u8 v) {
  if (v >= 100) {
    *p++ = char('0' + v / 100);
    v = u8(v % 100);
    *p++ = char('0' + v / 10);
  } else if (v >= 10) {
    *p++ = char('0' + v / 10);
  }
  *p++ = char('0' + v % 10);
  return p;
}

char* put_dec(char* p, u32 v) {
  char tmp[10];
  usize n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n) *p++ = tmp[--n];
  return p;
}

// Lower-case hex without leading zeros.
char* put_hex(char* p, u16 v) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  int shift = v >= 0x1000 ? 12 : v >= 0x100 ? 8 : v >= 0x10 ? 4 : 0;
  for (; shift >= 0; shift -= 4) *p++ = DIGITS[(v >> shift) & 0xf];
  return p;
}

char* put_ipv4(char* p, const u8 (&o)[4]) {
  p = put_u8(p, o[0]);
  *p++ = '.';
  p = put_u8(p, o[1]);
  *p++ = '.';
  p = put_u8(p, o[2]);
  *p++ = '.';
  return put_u8(p, o[3]);
}

char* put_ipv6(char* p, const Ipv6Addr& a) {
  if (Option<Ipv4Addr> mapped = a.to_ipv4_mapped()) {
    __builtin_memcpy(p, "::ffff:", 7);
    return put_ipv4(p + 7, mapped->octets());
  }
  const Ipv6Addr::Segments s = a.segments();
  // The first longest run of zero segments.
  usize best_at = 0, best_len = 0, run_at = 0, run_len = 0;
  for (usize i = 0; i < 8; ++i) {
    if (s[i] == 0) {
      if (run_len == 0) run_at = i;
      ++run_len;
      if (run_len > best_len) {
        best_at = run_at;
        best_len = run_len;
      }
    } else {
      run_len = 0;
    }
  }
  auto put_groups = [&](usize from, usize to) {
    for (usize i = from; i < to; ++i) {
      if (i > from) *p++ = ':';
      p = put_hex(p, s[i]);
    }
  };
  if (best_len > 1) {
    put_groups(0, best_at);
    *p++ = ':';
    *p++ = ':';
    put_groups(best_at + best_len, 8);
  } else {
    put_groups(0, 8);
  }
  return p;
}

// Writes `text` straight to the sink, or through a bounded buffer and pad when the
// Formatter has a width or precision.
template <usize N>
fmt::Result emit(fmt::Formatter& f, const char* text, usize len) {
  if (!f.has_width() && !f.has_precision()) return f.write_str(Str(text, len));
  DisplayBuffer<N> buf;
  if (buf.write_str(Str(text, len)).is_err())
    result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", fmt::Error{}, HESK_CALLER);
  return f.pad(buf.as_str());
}

}  // namespace

fmt::Result ip_addr::Ipv4Addr::fmt_display(fmt::Formatter& f) const {
  char text[MAX_TEXT];
  char* end = put_ipv4(text, octets_);
  return emit<MAX_TEXT>(f, text, usize(end - text));
}

fmt::Result ip_addr::Ipv6Addr::fmt_display(fmt::Formatter& f) const {
  char text[MAX_TEXT];
  char* end = put_ipv6(text, *this);
  return emit<MAX_TEXT>(f, text, usize(end - text));
}

fmt::Result socket_addr::SocketAddrV4::fmt_display(fmt::Formatter& f) const {
  char text[MAX_TEXT];
  char* p = put_ipv4(text, ip_.octets());
  *p++ = ':';
  p = put_dec(p, port_);
  return emit<MAX_TEXT>(f, text, usize(p - text));
}

fmt::Result socket_addr::SocketAddrV6::fmt_display(fmt::Formatter& f) const {
  char text[MAX_TEXT];
  char* p = text;
  *p++ = '[';
  p = put_ipv6(p, ip_);
  if (scope_id_ != 0) {
    *p++ = '%';
    p = put_dec(p, scope_id_);
  }
  *p++ = ']';
  *p++ = ':';
  p = put_dec(p, port_);
  return emit<MAX_TEXT>(f, text, usize(p - text));
}

}  // namespace keel::net
