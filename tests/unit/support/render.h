// Test helpers that turn formatted output into a std::string: display/debug/debug_alt go
// through the ordinary front end; render() hands a caller-configured Formatter to a
// formatting function for tests that need explicit options; RecordingSink also keeps the
// sequence of calls a formatting function makes.
#pragma once

#include <string>
#include <vector>

#include "alloc/fmt.h"
#include "keel/fmt/format.h"

namespace hesk_test {

inline std::string to_std(const alloc::String& s) {
  keel::Str t = s.as_str();
  return std::string(t.ptr, t.len);
}

// "{}", "{:?}" and "{:#?}" of `v`. A formatting function that fails panics inside format.
template <class T>
std::string display(const T& v) {
  return to_std(alloc::format<"{}">(v));
}
template <class T>
std::string debug(const T& v) {
  return to_std(alloc::format<"{:?}">(v));
}
template <class T>
std::string debug_alt(const T& v) {
  return to_std(alloc::format<"{:#?}">(v));
}

// A sink whose `self` is a std::string; characters are appended as UTF-8.
inline const keel::fmt::WriteVTable STRING_SINK{
    nullptr, 0, 1,
    [](void* s, const char* p, size_t n) {
      static_cast<std::string*>(s)->append(p, n);
      return keel::fmt::OK;
    },
    [](void* s, keel::u32 c) { return keel::fmt::default_write_char(s, &STRING_SINK, c); },
    nullptr};

// Placeholder options for render(); a negative width or precision means absent.
struct Spec {
  int width = -1;
  int precision = -1;
  keel::u32 flags = 0;
  keel::u32 fill = ' ';
  keel::fmt::Alignment align = keel::fmt::Alignment::Unknown;
};

// Calls fn(formatter) with the options applied and returns what it wrote, followed by
// "<error>" when fn reports an error (so a comparison with the expected text fails).
template <class F>
std::string render(F&& fn, Spec spec = {}) {
  std::string out;
  keel::fmt::Formatter f(&out, &STRING_SINK);
  f.set_width(spec.width >= 0, spec.width >= 0 ? keel::usize(spec.width) : 0);
  f.set_precision(spec.precision >= 0, spec.precision >= 0 ? keel::usize(spec.precision) : 0);
  f.set_flags(spec.flags);
  f.set_fill(spec.fill);
  f.set_align(spec.align);
  if (fn(f).is_err()) out += "<error>";
  return out;
}

template <class T>
std::string display(const T& v, Spec spec) {
  return render([&](keel::fmt::Formatter& f) { return keel::fmt::Display<T>::fmt(v, f); }, spec);
}

// Collects everything written and records each call: "s:" + text for write_str, "c:" + the
// character's UTF-8 for write_char. The call with index `fail_at` (if not -1) fails and is
// neither recorded nor kept.
struct RecordingSink {
  std::string out;
  std::vector<std::string> calls;
  int fail_at = -1;

  keel::fmt::Result write_str(keel::Str s) { return record("s:", std::string(s.ptr, s.len)); }
  keel::fmt::Result write_char(keel::u32 c) {
    std::string u;
    if (c < 0x80) {
      u += char(c);
    } else if (c < 0x800) {
      u += char(0xC0 | (c >> 6));
      u += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      u += char(0xE0 | (c >> 12));
      u += char(0x80 | ((c >> 6) & 0x3F));
      u += char(0x80 | (c & 0x3F));
    } else {
      u += char(0xF0 | (c >> 18));
      u += char(0x80 | ((c >> 12) & 0x3F));
      u += char(0x80 | ((c >> 6) & 0x3F));
      u += char(0x80 | (c & 0x3F));
    }
    return record("c:", u);
  }
  // A Formatter with default options writing into this sink.
  keel::fmt::Formatter formatter() {
    keel::fmt::Sink s = keel::fmt::as_sink(*this);
    return keel::fmt::Formatter(s.self, s.vtable);
  }

 private:
  keel::fmt::Result record(const char* kind, const std::string& t) {
    if (int(calls.size()) == fail_at) return keel::fmt::ERR;
    calls.push_back(kind + t);
    out += t;
    return keel::fmt::OK;
  }
};

}  // namespace hesk_test
