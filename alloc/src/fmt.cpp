// Formatting into a new owned string.
//
// The text is first gathered on the stack while the string's capacity is followed as if every
// write went straight into it (the capacity hint, then the amortized growth of each write), so
// short texts cost one allocation of exactly the capacity the direct route ends with. A text
// that outgrows the stack buffer moves into a real string of the capacity reached so far and
// carries on there; from then on it is the direct route.
#include "alloc/fmt.h"

#include "keel/char/methods.h"

namespace alloc::fmt {

namespace {

using keel::u32;
using keel::u64;
using keel::u8;
using keel::usize;

constexpr usize STAGE = 256;
// What the growth policy gives byte buffers as their first non-zero capacity.
constexpr usize MIN_NON_ZERO_CAP = 8;

// Copies up to STAGE bytes; the short copies that formatting makes stay inline.
HESK_ALWAYS_INLINE void copy_short(char* dst, const char* src, usize n) {
  if (n >= 8 && n <= 16) {
    u64 a, b;
    __builtin_memcpy(&a, src, 8);
    __builtin_memcpy(&b, src + n - 8, 8);
    __builtin_memcpy(dst, &a, 8);
    __builtin_memcpy(dst + n - 8, &b, 8);
  } else if (n < 8) {
    for (usize i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    __builtin_memcpy(dst, src, n);
  }
}

struct Staged {
  // The buffer is left uninitialised: only its first `len` bytes are ever read.
  Staged(String* o, usize hint) : out(o), cap(hint) {}

  String* out;
  usize cap;  // the capacity the string would have now
  usize len = 0;
  bool spilled = false;
  char buf[STAGE];

  // The capacity after reserving `n` more bytes, as a string's growth computes it.
  void follow_reserve(usize n) {
    if (n <= cap - len) return;
    usize required = len + n;
    usize doubled = cap * 2;
    usize grown = doubled > required ? doubled : required;
    cap = grown < MIN_NON_ZERO_CAP ? MIN_NON_ZERO_CAP : grown;
  }

  // Moves the gathered text into the string, at the capacity followed so far.
  void spill() {
    // The buffer is allocated in place: a string built elsewhere and moved in would be read
    // back whole right after the allocation wrote its fields, which stalls the copy.
    auto r = out->as_mut_vec().try_reserve_exact(cap);
    if (r.is_err()) ::alloc::raw_vec::handle_error(r.error());
    out->push_str(keel::Str(buf, len));
    spilled = true;
  }

  HESK_ALWAYS_INLINE void write(const char* p, usize n) {
    if (HESK_UNLIKELY(spilled || n > STAGE - len)) return write_to_string(p, n);
    follow_reserve(n);
    copy_short(buf + len, p, n);
    len += n;
  }

  HESK_NOINLINE void write_to_string(const char* p, usize n) {
    if (!spilled) spill();
    out->push_str(keel::Str(p, n));
  }

  static keel::fmt::Result write_str(void* self, const char* p, usize n) {
    static_cast<Staged*>(self)->write(p, n);
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void* self, u32 c) {
    u8 b[4];
    keel::Str text = keel::char_::encode_utf8(c, keel::BytesMut(b, sizeof b));
    static_cast<Staged*>(self)->write(text.ptr, text.len);
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a);
  static const keel::fmt::WriteVTable VTABLE;
};

const keel::fmt::WriteVTable Staged::VTABLE{nullptr, sizeof(Staged), alignof(Staged), &Staged::write_str,
                                            &Staged::write_char, &Staged::write_fmt};

keel::fmt::Result Staged::write_fmt(void* self, const keel::fmt::Arguments* a) {
  return keel::fmt::write(self, &VTABLE, a);
}

}  // namespace

namespace {
[[noreturn]] HESK_COLD void formatting_failed() {
  keel::result::detail::unwrap_failed(
      "a formatting trait implementation returned an error when the underlying stream did not",
      keel::fmt::Error{}, HESK_CALLER);
}
}  // namespace

String format_inner(const keel::fmt::Arguments& args) {
  String out;
  Staged s(&out, args.capacity_hint());
  if (keel::fmt::write(&s, &Staged::VTABLE, &args).is_err()) formatting_failed();
  if (!s.spilled) s.spill();
  return out;
}

String format_lone(keel::fmt::FormatArg arg) {
  // A format that starts with an argument and has no text gives no capacity hint.
  String out;
  Staged s(&out, 0);
  keel::fmt::Formatter f(&s, &Staged::VTABLE);
  if (arg.fmt(arg.value, &f).is_err()) formatting_failed();
  if (!s.spilled) s.spill();
  return out;
}

}  // namespace alloc::fmt
