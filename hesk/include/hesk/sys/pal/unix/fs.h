// The platform layer of files: open flags, the file-status record from statx or the stat
// family, permissions, file types and the descriptor operations of a regular file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "hesk/io/error.h"
#include "hesk/io/seek.h"
#include "hesk/path.h"
#include "hesk/sys/pal/unix/fd.h"
#include "hesk/thread/shared.h"
#include "hesk/time.h"
#include "keel/option.h"
#include "keel/iter.h"

namespace hesk::sys::pal::unix::fs {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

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

// ---- Directories ----

// An open directory stream; destroying it closes the stream. A close failure other than
// EINTR is a panic ("unexpected error during closedir: ...").
class Dir {
 public:
  explicit Dir(DIR* p) : ptr_(p) {}
  Dir(Dir&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  Dir& operator=(Dir&&) = delete;
  HESK_EXPORT ~Dir() noexcept(false);
  DIR* get() const { return ptr_; }

 private:
  DIR* ptr_;
};

// Shared by a ReadDir and every entry it produced: the stream stays open while any of them
// exists.
struct InnerReadDir {
  Dir dirp;
  ::hesk::path::PathBuf root;
};

class DirEntry {
 public:
  DirEntry(::hesk::thread::shared::Shared<InnerReadDir> dir, ::alloc::Vec<u8>&& name, u64 ino, u8 d_type)
      : dir_(static_cast<::hesk::thread::shared::Shared<InnerReadDir>&&>(dir)),
        name_(static_cast<::alloc::Vec<u8>&&>(name)),
        ino_(ino),
        d_type_(d_type) {}
  DirEntry(DirEntry&&) noexcept = default;
  DirEntry& operator=(DirEntry&&) noexcept = default;

  // The root of the listing joined with the name.
  HESK_EXPORT ::hesk::path::PathBuf path() const;
  // The name, without copying.
  ffi::OsStr file_name_ref() const {
    // A moved-from entry has no name at all.
    return ffi::OsStr(keel::Bytes(name_.data(), name_.len() ? name_.len() - 1 : 0));
  }
  ffi::OsString file_name() const { return ffi::OsString::from(file_name_ref()); }
  // The NUL-terminated name.
  const char* name_cstr() const { return reinterpret_cast<const char*>(name_.data()); }
  u64 ino() const { return ino_; }
  // The entry itself (a symbolic link is described, not its target), relative to the stream.
  HESK_EXPORT io::Result<FileStat> metadata() const;
  // From the entry's type byte; DT_UNKNOWN asks the file system.
  HESK_EXPORT io::Result<FileType> file_type() const;
  // DirEntry(<path>)
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  ::hesk::thread::shared::Shared<InnerReadDir> dir_;
  ::alloc::Vec<u8> name_;  // the name and its NUL
  u64 ino_;
  u8 d_type_;
};

// A directory listing without "." and "..". Once it has yielded the end or an error it
// yields only the end.
class ReadDir {
 public:
  explicit ReadDir(::hesk::thread::shared::Shared<InnerReadDir> inner)
      : inner_(static_cast<::hesk::thread::shared::Shared<InnerReadDir>&&>(inner)), end_of_stream_(false) {}
  // A moved-from listing is at its end.
  ReadDir(ReadDir&& o) noexcept
      : inner_(static_cast<::hesk::thread::shared::Shared<InnerReadDir>&&>(o.inner_)), end_of_stream_(o.end_of_stream_) {
    o.end_of_stream_ = true;
  }
  ReadDir& operator=(ReadDir&& o) noexcept {
    if (this != &o) {
      inner_ = static_cast<::hesk::thread::shared::Shared<InnerReadDir>&&>(o.inner_);
      end_of_stream_ = o.end_of_stream_;
      o.end_of_stream_ = true;
    }
    return *this;
  }

  HESK_EXPORT Option<io::Result<DirEntry>> next();
  ::hesk::path::Path root() const { return inner_ ? inner_->root.as_path() : ::hesk::path::Path(); }
  // The root path's Debug form.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  ::hesk::thread::shared::Shared<InnerReadDir> inner_;
  bool end_of_stream_;
};

HESK_EXPORT io::Result<ReadDir> readdir(::hesk::path::Path p);

class DirBuilder {
 public:
  constexpr DirBuilder() = default;
  void set_mode(u32 m) { mode = m; }
  // mkdir with the mode, or the whole tree when recursive.
  HESK_EXPORT io::Result<Unit> mkdir(::hesk::path::Path p) const;
  // DirBuilder { mode: <mode form> }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  u32 mode = 0777;
};

// ---- Single-call operations (an interior NUL in any path fails before the call) ----

HESK_EXPORT io::Result<Unit> unlink(::hesk::path::Path p);
HESK_EXPORT io::Result<Unit> rmdir(::hesk::path::Path p);
HESK_EXPORT io::Result<Unit> chroot(::hesk::path::Path p);
HESK_EXPORT io::Result<Unit> rename(::hesk::path::Path from, ::hesk::path::Path to);
// A hard link to `target` itself, also when it is a symbolic link.
HESK_EXPORT io::Result<Unit> link(::hesk::path::Path target, ::hesk::path::Path link);
HESK_EXPORT io::Result<Unit> symlink(::hesk::path::Path target, ::hesk::path::Path link);
HESK_EXPORT io::Result<Unit> set_perm(::hesk::path::Path p, FilePermissions perm);
// An id of -1 (u32 max) is left unchanged.
HESK_EXPORT io::Result<Unit> chown(::hesk::path::Path p, u32 uid, u32 gid);
HESK_EXPORT io::Result<Unit> lchown(::hesk::path::Path p, u32 uid, u32 gid);
HESK_EXPORT io::Result<Unit> fchown(int fd, u32 uid, u32 gid);
HESK_EXPORT io::Result<::hesk::path::PathBuf> canonicalize(::hesk::path::Path p);
// The tree under `p`, on descriptors: no symbolic link below `p` is followed, and a link at
// `p` is removed itself.
HESK_EXPORT io::Result<Unit> remove_dir_all(::hesk::path::Path p);
// The contents of a regular file (or of the file a link names) into `to`, created with the
// source's permissions or given them; the number of bytes copied.
HESK_EXPORT io::Result<u64> copy(::hesk::path::Path from, ::hesk::path::Path to);

}  // namespace hesk::sys::pal::unix::fs
