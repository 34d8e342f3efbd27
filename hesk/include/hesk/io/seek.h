// Seek: moving the position of a stream, and the three forms of a target position.
#pragma once

#include "hesk/io/at.h"
#include "hesk/io/error.h"
#include "keel/base.h"

namespace hesk::io {

using keel::i64;

// A target position: an offset from the start (unsigned), from the end or from the current
// position (signed).
struct SeekFrom {
  enum class Kind : keel::u32 { Start = 0, End = 1, Current = 2 };
  Kind kind;
  u64 offset;  // the unsigned offset for Start, the two's-complement signed one otherwise

  static constexpr SeekFrom start(u64 n) { return {Kind::Start, n}; }
  static constexpr SeekFrom end(i64 n) { return {Kind::End, u64(n)}; }
  static constexpr SeekFrom current(i64 n) { return {Kind::Current, u64(n)}; }
  constexpr i64 signed_offset() const { return i64(offset); }
  constexpr bool operator==(const SeekFrom&) const = default;
};

// A seekable stream derives from Seek<Self> and supplies `io::Result<u64> seek(SeekFrom)`,
// which returns the new offset from the start.
template <class Self>
class Seek {
 public:
  Result<keel::Unit> rewind(keel::panic::Caller loc = HESK_CALLER) {
    HESK_TRY_STMT(at::seek(self(), loc, SeekFrom::start(0)));
    return keel::Ok();
  }
  Result<u64> stream_position(keel::panic::Caller loc = HESK_CALLER) { return at::seek(self(), loc, SeekFrom::current(0)); }
  Result<keel::Unit> seek_relative(i64 offset, keel::panic::Caller loc = HESK_CALLER) {
    HESK_TRY_STMT(at::seek(self(), loc, SeekFrom::current(offset)));
    return keel::Ok();
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace hesk::io
