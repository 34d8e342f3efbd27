// keel::net::display_buffer::DisplayBuffer<N>: a fixed text buffer on the stack; the sink of
// the padded address renderings.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/str/str.h"

namespace keel::net::display_buffer {

template <usize N>
class DisplayBuffer {
 public:
  constexpr DisplayBuffer() = default;

  // Appends `s` when it fits; otherwise fails and writes nothing.
  fmt::Result write_str(Str s) {
    if (s.len > N - len_) return fmt::ERR;
    __builtin_memcpy(buf_ + len_, s.ptr, s.len);
    len_ += s.len;
    return fmt::OK;
  }
  // Only ASCII is ever written here, so the contents are UTF-8.
  Str as_str() const { return Str(buf_, len_); }
  usize len() const { return len_; }

 private:
  usize len_ = 0;
  char buf_[N];
};

}  // namespace keel::net::display_buffer
