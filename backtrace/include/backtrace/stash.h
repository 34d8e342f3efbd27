// File mappings and the arena that keeps decompressed sections and extra files alive as long
// as the debug information that points into them.
#pragma once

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
  keel::Bytes bytes() const { return keel::Bytes(static_cast<const keel::u8*>(ptr_), len_); }

 private:
  Mmap(void* p, usize n) : ptr_(p), len_(n) {}
  void* ptr_;
  usize len_;
};

namespace stash {

class Stash {
 public:
  // A new zero-filled buffer of `size` bytes; none when the memory cannot be had.
  keel::Option<keel::BytesMut> allocate(usize size);
  // Keeps the mapping and gives its bytes.
  keel::Bytes cache_mmap(Mmap map);

 private:
  ::alloc::Vec<::alloc::Vec<keel::u8>> buffers_;
  ::alloc::Vec<Mmap> mmaps_;
};

}  // namespace stash

}  // namespace hesk::backtrace_vo::symbolize::debuginfo
