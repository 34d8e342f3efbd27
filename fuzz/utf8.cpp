// libFuzzer target: UTF-8 validation against a numeric reference, plus the invariants tying
// validation, chunking, counting and the lossy Debug form together. Built from the keel
// sources with coverage instrumentation (fuzz-layers: keel):
//
//   fuzz/build.sh utf8 && build/fuzz/utf8 -max_total_time=60
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keel/panic/panic_info.h"
#include "keel/str/converts.h"
#include "keel/str/count.h"
#include "keel/str/lossy.h"

using keel::u32;
using keel::u8;

// The foundation layer alone has no panic handler; nothing here should panic.
void vorn_begin_unwind(const keel::panic::PanicInfo&) { abort(); }

namespace {

struct Outcome {
  size_t valid_up_to;
  int error_len;  // -1 valid, 0 incomplete, 1..3
};

Outcome reference(const u8* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const u8 b = s[i];
    if (b < 0x80) { ++i; continue; }
    int need;
    u32 cp, lo, hi;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; lo = 0x80; hi = 0x7FF; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; lo = 0x800; hi = 0xFFFF; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; lo = 0x10000; hi = 0x10FFFF; }
    else return {i, 1};
    for (int k = 1; k <= need; ++k) {
      if (i + k >= n) return {i, 0};
      const u8 c = s[i + k];
      if ((c & 0xC0) != 0x80) return {i, k};
      cp = (cp << 6) | (c & 0x3F);
      const int rest = 6 * (need - k);
      const u32 min = cp << rest, max = (cp << rest) | ((1u << rest) - 1);
      if (!(max >= lo && min <= hi && !(min >= 0xD800 && max <= 0xDFFF))) return {i, k};
    }
    i += need + 1;
  }
  return {n, -1};
}

struct Discard {
  static keel::fmt::Result write_str(void*, const char* p, size_t n) {
    // Everything the lossy Debug form writes is valid UTF-8.
    if (keel::str::from_utf8(keel::Bytes(reinterpret_cast<const u8*>(p), n)).is_err()) abort();
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void*, u32) { return keel::fmt::OK; }
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a) { return keel::fmt::write(self, &VT, a); }
  static constexpr keel::fmt::WriteVTable VT{nullptr, 0, 1, &write_str, &write_char, &write_fmt};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keel::Bytes bytes(data, size);
  const Outcome want = reference(data, size);
  auto r = keel::str::from_utf8(bytes);
  const Outcome got = r.is_ok() ? Outcome{size, -1}
                                : Outcome{r.error().valid_up_to(),
                                          r.error().error_len().is_some() ? int(*r.error().error_len()) : 0};
  if (got.valid_up_to != want.valid_up_to || got.error_len != want.error_len) {
    fprintf(stderr, "from_utf8: got (%zu, %d), want (%zu, %d)\n", got.valid_up_to, got.error_len, want.valid_up_to,
            want.error_len);
    abort();
  }
  // The chunks cover the input exactly, their valid parts validate, and the first chunk's
  // valid part is the error's valid prefix.
  keel::str::lossy::Utf8Chunks chunks(bytes);
  size_t pos = 0;
  bool first = true;
  for (auto c = chunks.next(); c.is_some(); c = chunks.next()) {
    if (first && c->valid().len != want.valid_up_to) abort();
    first = false;
    if (keel::str::from_utf8(c->valid().as_bytes()).is_err()) abort();
    if (c->valid().len && reinterpret_cast<const u8*>(c->valid().ptr) != data + pos) abort();
    pos += c->valid().len + c->invalid().len;
    if (c->invalid().len > 3) abort();
  }
  if (pos != size) abort();
  if (r.is_ok()) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) n += (data[i] & 0xC0) != 0x80;
    if (keel::str::count::count_chars(r.value()) != n) abort();
  }
  keel::fmt::Formatter f(nullptr, &Discard::VT);
  if (keel::str::lossy::Debug{bytes}.fmt_debug(f).is_err()) abort();
  return 0;
}
