// Byte search in byte spans: word-at-a-time forward and backward scans.
#pragma once

#include "keel/base.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace keel::slice::memchr {

// Index of the first byte equal to `x`; 16 bytes per step once the scan is word aligned.
HESK_EXPORT Option<usize> memchr_aligned(u8 x, Bytes text);
// Index of the last byte equal to `x`.
HESK_EXPORT Option<usize> memrchr(u8 x, Bytes text);

// Short spans are scanned inline; the word loop only pays off from 16 bytes on.
HESK_ALWAYS_INLINE Option<usize> memchr(u8 x, Bytes text) {
  constexpr usize INLINE_LIMIT = 16;
  if (text.len < INLINE_LIMIT) {
    for (usize i = 0; i < text.len; ++i)
      if (text.ptr[i] == x) return i;
    return None;
  }
  return memchr_aligned(x, text);
}

}  // namespace keel::slice::memchr
