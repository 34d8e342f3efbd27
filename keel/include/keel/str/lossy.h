// Walking bytes as alternating valid text and invalid sequences, and the lossy Debug form.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/slice.h"
#include "keel/str/str.h"
#include "keel/iter.h"

namespace keel::str::lossy {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

// A longest valid run and the invalid sequence after it (the lead byte and the continuation
// bytes accepted before the fault, 1 to 3 bytes; empty for the last chunk of the input).
struct Utf8Chunk {
  Str valid_;
  Bytes invalid_;

  constexpr Str valid() const { return valid_; }
  constexpr Bytes invalid() const { return invalid_; }
};

class Utf8Chunks {
 public:
  constexpr explicit Utf8Chunks(Bytes source) : source_(source) {}

  // The next chunk; absent once the bytes are used up (so empty input yields no chunk).
  HESK_EXPORT Option<Utf8Chunk> next();
  constexpr Bytes remaining() const { return source_; }

  // Utf8Chunks { source: <remaining bytes in the lossy Debug form> }.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  Bytes source_;
};

constexpr Utf8Chunks utf8_chunks(Bytes b) { return Utf8Chunks(b); }

// The lossy Debug form of bytes: a double quote, valid text through the character escaper with
// all three options on, each invalid byte as \xHH (upper-case), a double quote.
struct Debug {
  Bytes bytes;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

}  // namespace keel::str::lossy
