// Copies that the kernel carries out between two descriptors (copy_file_range, sendfile,
// splice), what each participant of a copy is, and the choice among the three. Each primitive
// finishes the copy, fails, or declines so that the caller goes on with a read/write loop.
#pragma once

#include "hesk/io/error.h"
#include "hesk/os/fd/raw.h"
#include "hesk/sys/pal/unix/fs.h"
#include "keel/option.h"

namespace hesk::sys::pal::unix::kernel_copy {

using ::hesk::os::fd::RawFd;
using keel::Option;
using keel::u32;
using keel::u64;
using keel::u8;

// The outcome of one primitive. Ended: done, `written` bytes. Error: `error` after `written`
// bytes. Fallback: the kernel cannot (or can no longer) copy; `written` bytes are already
// moved and the caller's loop continues from there.
struct CopyResult {
  enum class Kind : u8 { Ended, Error, Fallback };
  Kind kind;
  u64 written;
  Option<io::Error> error;

  static CopyResult ended(u64 n) { return CopyResult{Kind::Ended, n, keel::None}; }
  static CopyResult fallback(u64 n) { return CopyResult{Kind::Fallback, n, keel::None}; }
  static CopyResult failed(io::Error e, u64 n) { return CopyResult{Kind::Error, n, Option<io::Error>(static_cast<io::Error&&>(e))}; }
};

// What a descriptor is: its status record, or nothing when fstat failed (which only keeps the
// kernel out of that copy).
class FdMeta {
 public:
  FdMeta() = default;
  explicit FdMeta(fs::FileStat st) : meta_(st) {}
  static FdMeta none_obtained() { return FdMeta(); }

  bool is_none_obtained() const { return !meta_.is_some(); }
  const Option<fs::FileStat>& metadata() const { return meta_; }
  bool is(u32 type_bits) const { return meta_.is_some() && meta_->file_type().is(type_bits); }
  bool is_file() const { return is(0x8000); }
  bool is_fifo() const { return is(0x1000); }
  // Regular files report their size; files that report 0 (many under /proc) are left to the
  // read loop, which sees their real content.
  bool is_sized_file() const { return is_file() && meta_->size() > 0; }
  // What sendfile can read from: a regular file or a block device.
  bool potential_sendfile_source() const { return is_sized_file() || is(0x6000); }

 private:
  Option<fs::FileStat> meta_;
};

// The properties of one side of a copy: what it is, and its descriptor when it has one.
struct CopyParams {
  FdMeta meta;
  Option<RawFd> fd;
};

// The status of a descriptor without taking ownership; errors give none_obtained. A
// descriptor of -1 fails the inequality assertion at the caller.
HESK_EXPORT FdMeta fd_to_meta(RawFd fd, const keel::panic::Location& loc = HESK_CALLER);
inline CopyParams params_of(RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
  return CopyParams{fd_to_meta(fd, loc), Option<RawFd>(fd)};
}

// copy_file_range availability: 0 unknown, 1 unavailable, 2 available. sendfile and splice:
// true until a call proves the system call unusable. Relaxed accesses; every writer stores an
// answer that is right for the process, so a race costs at most a repeated probe.
enum : u8 { COPY_FILE_RANGE_UNKNOWN = 0, COPY_FILE_RANGE_UNAVAILABLE = 1, COPY_FILE_RANGE_AVAILABLE = 2 };
HESK_EXPORT extern u8 HAS_COPY_FILE_RANGE;
HESK_EXPORT extern bool HAS_SENDFILE;
HESK_EXPORT extern bool HAS_SPLICE;

enum class SpliceMode : u8 { Sendfile, Splice };

// copy_file_range in chunks of at most 1 GiB, from and to the descriptors' offsets.
HESK_EXPORT CopyResult copy_regular_files(RawFd reader, RawFd writer, u64 max_len);
// sendfile64 (reader must be mmap-able) or splice (one side must be a pipe), in chunks of at
// most 0x7ffff000 bytes.
HESK_EXPORT CopyResult sendfile_splice(SpliceMode mode, RawFd reader, RawFd writer, u64 len);

inline constexpr u64 MAX_COPY = ~u64{0};

// Tries the primitives that fit the two participants, at most `max_len` bytes. Regular
// files: copy_file_range; a pipe on either side: splice; a file or block device as the
// source: sendfile. Fallback(n) when none of them could finish.
inline CopyResult copy_fds(const CopyParams& reader, const CopyParams& writer, u64 max_len) {
  if (!reader.fd.is_some() || !writer.fd.is_some() || max_len == 0) return CopyResult::fallback(0);
  const RawFd rfd = *reader.fd, wfd = *writer.fd;
  u64 written = 0;
  auto add = [&written](CopyResult r) {
    r.written += written;
    return r;
  };
  if (reader.meta.is_sized_file() && writer.meta.is_file()) {
    CopyResult r = copy_regular_files(rfd, wfd, max_len);
    if (r.kind != CopyResult::Kind::Fallback) return r;
    written += r.written;
  }
  if (written < max_len && (reader.meta.is_fifo() || writer.meta.is_fifo())) {
    CopyResult r = sendfile_splice(SpliceMode::Splice, rfd, wfd, max_len - written);
    if (r.kind != CopyResult::Kind::Fallback) return add(static_cast<CopyResult&&>(r));
    written += r.written;
  }
  if (written < max_len && reader.meta.potential_sendfile_source() && !writer.meta.is_none_obtained()) {
    CopyResult r = sendfile_splice(SpliceMode::Sendfile, rfd, wfd, max_len - written);
    if (r.kind != CopyResult::Kind::Fallback) return add(static_cast<CopyResult&&>(r));
    written += r.written;
  }
  return CopyResult::fallback(written);
}

}  // namespace hesk::sys::pal::unix::kernel_copy
