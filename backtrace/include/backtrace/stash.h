// File mappings and the arena that keeps decompressed sections and extra files alive as long
// as the debug information that points into them.
#pragma once

#include "alloc/boxed.h"
#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace hesk::backtrace_vo::symbolize::debuginfo {

using keel::usize;

// A read-only private mapping of a whole file.
class HESK_EXPORT Mmap {
 public:
  static keel::Option<Mmap> map(ffi::OsStr path);
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr; o.len_ = 0; }
  Mmap& operator=(Mmap&& o) noexcept;
  ~Mmap();
  // Zero-filled private memory whose pages are only taken when written.
  static keel::Option<Mmap> anonymous(usize len);
  keel::Bytes bytes() const { return keel::Bytes(static_cast<const keel::u8*>(ptr_), len_); }

 private:
  Mmap(void* p, usize n) : ptr_(p), len_(n) {}
  void* ptr_;
  usize len_;
};

// A zlib stream inflated front to back into a buffer of its known size, only as far as asked:
// each request inflates whole blocks until the prefix it needs is written.
class HESK_EXPORT Inflation {
 public:
  // Starts on `input` (a zlib stream) into `output`; none when the header is not zlib's.
  static keel::Option<Inflation> start(keel::Bytes input, keel::BytesMut output);
  // Inflates until at least `end` bytes (at most the output's size) are written, the stream
  // ends or turns out malformed; returns how many bytes are written.
  usize reach(usize end);
  // The stream ended with the output filled exactly and a matching check value.
  bool complete() const { return state_ == DONE; }

 private:
  enum : keel::u8 { GOING, DONE, FAILED };
  Inflation() = default;
  const keel::u8* in_ = nullptr;
  usize in_len_ = 0, pos_ = 0;
  keel::u64 bits_ = 0;
  int count_ = 0, phantom_ = 0;
  keel::u8* out_ = nullptr;
  usize cap_ = 0, written_ = 0;
  keel::u8 state_ = GOING;
  bool block_one();
  void finish();
};

namespace stash {

class Stash {
 public:
  // A new zero-filled buffer of `size` bytes; none when the memory cannot be had.
  keel::Option<keel::BytesMut> allocate(usize size);
  // A zero-filled buffer whose pages are taken only as they are written (for a section
  // inflated on request); none when the memory cannot be had.
  keel::Option<keel::BytesMut> allocate_untouched(usize size);
  // Keeps the mapping and gives its bytes.
  keel::Bytes cache_mmap(Mmap map);
  // Keeps an inflation going for as long as the stash lives.
  Inflation* keep(Inflation inflation);

 private:
  ::alloc::Vec<::alloc::Vec<keel::u8>> buffers_;
  ::alloc::Vec<Mmap> mmaps_;
  ::alloc::Vec<::alloc::Box<Inflation>> inflations_;
};

}  // namespace stash

}  // namespace hesk::backtrace_vo::symbolize::debuginfo
