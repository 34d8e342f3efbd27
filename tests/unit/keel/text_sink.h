// A recording text sink for the text tests: the whole output and each call made on it.
#pragma once

#include <string>
#include <vector>

#include "keel/fmt/rt.h"

namespace text_test {

struct RecordingSink {
  std::string text;
  std::vector<std::string> calls;  // "s:<text>" for write_str, "c:<utf8>" for write_char
  int fail_at = -1;                // index of the call that fails, -1 for none

  static keel::fmt::Result write_str(void* self, const char* p, size_t n) {
    auto* s = static_cast<RecordingSink*>(self);
    return s->record("s:", std::string(p, n));
  }
  static keel::fmt::Result write_char(void* self, keel::u32 c) {
    auto* s = static_cast<RecordingSink*>(self);
    std::string u;
    if (c < 0x80) {
      u += char(c);
    } else if (c < 0x800) {
      u += char(0xC0 | (c >> 6)); u += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      u += char(0xE0 | (c >> 12)); u += char(0x80 | ((c >> 6) & 0x3F)); u += char(0x80 | (c & 0x3F));
    } else {
      u += char(0xF0 | (c >> 18)); u += char(0x80 | ((c >> 12) & 0x3F));
      u += char(0x80 | ((c >> 6) & 0x3F)); u += char(0x80 | (c & 0x3F));
    }
    return s->record("c:", u);
  }
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a) {
    return keel::fmt::write(self, &VTABLE, a);
  }
  keel::fmt::Result record(const char* kind, const std::string& t) {
    if (int(calls.size()) == fail_at) return keel::fmt::ERR;
    calls.push_back(kind + t);
    text += t;
    return keel::fmt::OK;
  }
  static constexpr keel::fmt::WriteVTable VTABLE{nullptr, 0, 1, &write_str, &write_char, &write_fmt};
  keel::fmt::Formatter formatter() { return keel::fmt::Formatter(this, &VTABLE); }
};

// The text that `render(Formatter&)` writes with default options (or `alternate`).
template <class F>
std::string render(F render_fn, bool alternate = false) {
  RecordingSink sink;
  keel::fmt::Formatter f = sink.formatter();
  if (alternate) f.set_flags(keel::fmt::flags::ALTERNATE);
  keel::fmt::Result r = render_fn(f);
  if (r.is_err()) return "<error>";
  return sink.text;
}

inline keel::Bytes bytes_of(const std::string& s) {
  return keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size());
}
inline keel::Str str_of(const std::string& s) { return keel::Str(s.data(), s.size()); }
inline std::string std_of(keel::Str s) { return std::string(s.ptr, s.len); }

}  // namespace text_test
