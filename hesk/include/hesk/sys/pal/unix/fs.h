// The platform layer of files: open flags, the file-status record from statx or the stat
// family, permissions, file types and the descriptor operations of a regular file.
#pragma once

#include <sys/stat.h>

#include "hesk/io/error.h"
#include "hesk/io/seek.h"
#include "hesk/path.h"
#include "hesk/sys/pal/unix/fd.h"
#include "hesk/time.h"
#include "keel/option.h"

namespace hesk::sys::pal::unix::fs {

using keel::i32;
using keel::i64;
using keel::Option;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::Unit;
using keel::usize;

using SystemTime = ::hesk::time::SystemTime;

// A file time from the kernel's seconds and nanoseconds; nanoseconds of a second or more
// (or negative) are "Invalid timestamp" (InvalidData).
HESK_EXPORT io::Result<SystemTime> system_time_new(i64 sec, i64 nsec);

// Present when a status record came from statx: what it filled in, and the birth time.
struct StatxExtras {
  u32 stx_mask;
  i64 btime_sec;
  u32 btime_nsec;
};

// The mode bits of the file-type field.
inline constexpr u32 S_TYPE_MASK = 0xF000;

// Mode form: "0o" + octal (at least 6 digits), then " (" type letter and rwx letters ")"
// for the known file types.
HESK_EXPORT keel::fmt::Result fmt_mode(keel::fmt::Formatter& f, u32 mode);

struct FilePermissions {
  u32 mode;
  bool readonly() const { return (mode & 0222) == 0; }
  void set_readonly(bool readonly) {
    if (readonly) mode &= ~u32(0222);
    else mode |= 0222;
  }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // FilePermissions { mode: ... }
  constexpr bool operator==(const FilePermissions&) const = default;
};

struct FileType {
  u32 mode;
  bool is(u32 type_bits) const { return (mode & S_TYPE_MASK) == type_bits; }
  bool is_file() const { return is(0x8000); }
  bool is_dir() const { return is(0x4000); }
  bool is_symlink() const { return is(0xA000); }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // FileType { mode: ... }
  constexpr bool operator==(const FileType&) const = default;
};

struct FileStat {
  Option<StatxExtras> statx_extra_fields;
  struct stat64 stat;

  u64 size() const { return u64(stat.st_size); }
  FilePermissions perm() const { return FilePermissions{stat.st_mode}; }
  FileType file_type() const { return FileType{stat.st_mode}; }
  io::Result<SystemTime> modified() const { return system_time_new(stat.st_mtim.tv_sec, stat.st_mtim.tv_nsec); }
  io::Result<SystemTime> accessed() const { return system_time_new(stat.st_atim.tv_sec, stat.st_atim.tv_nsec); }
  HESK_EXPORT io::Result<SystemTime> created() const;
};

// Which of a file's two times to change; an absent one is left as it is.
struct FileTimes {
  Option<SystemTime> accessed;
  Option<SystemTime> modified;
};

class OpenOptions {
 public:
  constexpr OpenOptions() = default;
  void set_read(bool v) { read = v; }
  void set_write(bool v) { write = v; }
  void set_append(bool v) { append = v; }
  void set_truncate(bool v) { truncate = v; }
  void set_create(bool v) { create = v; }
  void set_create_new(bool v) { create_new = v; }
  void set_custom_flags(i32 flags) { custom_flags = flags; }
  void set_mode(u32 m) { mode = m; }

  // O_RDONLY / O_WRONLY / O_RDWR, with O_APPEND; EINVAL when nothing is to be accessed.
  HESK_EXPORT io::Result<int> get_access_mode() const;
  // O_CREAT / O_TRUNC / O_EXCL; EINVAL for combinations that need write access or contradict.
  HESK_EXPORT io::Result<int> get_creation_mode() const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  i32 custom_flags = 0;
  u32 mode = 0666;
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
};

class File {
 public:
  explicit File(fd::FileDesc fd) : fd_(static_cast<fd::FileDesc&&>(fd)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Converts the path (an interior NUL fails first), checks the options, then opens.
  HESK_EXPORT static io::Result<File> open(::hesk::path::Path p, const OpenOptions& opts);
  HESK_EXPORT static io::Result<File> open_c(const char* path, const OpenOptions& opts);

  HESK_EXPORT io::Result<FileStat> file_attr() const;
  HESK_EXPORT io::Result<Unit> fsync() const;
  HESK_EXPORT io::Result<Unit> datasync() const;
  HESK_EXPORT io::Result<Unit> lock() const;
  HESK_EXPORT io::Result<Unit> lock_shared() const;
  HESK_EXPORT io::Result<bool> try_lock() const;
  HESK_EXPORT io::Result<bool> try_lock_shared() const;
  HESK_EXPORT io::Result<Unit> unlock() const;
  HESK_EXPORT io::Result<Unit> truncate(u64 size) const;
  HESK_EXPORT io::Result<u64> seek(io::SeekFrom pos) const;
  HESK_EXPORT io::Result<File> duplicate() const;
  HESK_EXPORT io::Result<Unit> set_permissions(FilePermissions perm) const;
  HESK_EXPORT io::Result<Unit> set_times(FileTimes times) const;
  // File { fd, path, read, write }, with the parts that /proc and fcntl can tell.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  fd::FileDesc& as_inner() { return fd_; }
  const fd::FileDesc& as_inner() const { return fd_; }
  fd::FileDesc into_inner() && { return static_cast<fd::FileDesc&&>(fd_); }
  ::hesk::os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }

 private:
  fd::FileDesc fd_;
};

HESK_EXPORT io::Result<FileStat> stat(::hesk::path::Path p);
HESK_EXPORT io::Result<FileStat> lstat(::hesk::path::Path p);

// statx availability: 0 unknown, 1 present, 2 unusable (relaxed accesses; every writer
// stores a final answer, so races are harmless).
HESK_EXPORT extern u8 STATX_STATE;
// The statx path of every status query: None when statx is unusable and the caller must use
// the classic call, else the result.
HESK_EXPORT Option<io::Result<FileStat>> try_statx(int dirfd, const char* path, int flags);

// The target of a symbolic link; the buffer grows until the whole target fits.
HESK_EXPORT io::Result<::hesk::path::PathBuf> readlink(::hesk::path::Path p);

}  // namespace hesk::sys::pal::unix::fs
