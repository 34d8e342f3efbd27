// hesk::fs: files, their options and metadata, and the whole-file helpers.
#pragma once

#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/io/error.h"
#include "hesk/io/read.h"
#include "hesk/io/seek.h"
#include "hesk/io/write.h"
#include "hesk/path.h"
#include "hesk/sys/pal/unix/fs.h"

namespace hesk::fs {

namespace imp = sys::pal::unix::fs;
using keel::Bytes;
using keel::BytesMut;
using keel::i32;
using keel::i64;
using keel::u32;
using keel::u64;
using keel::Unit;
using keel::usize;
using path::Path;
using time::SystemTime;

class Permissions {
 public:
  explicit Permissions(imp::FilePermissions p) : inner_(p) {}
  static Permissions from_mode(u32 mode) { return Permissions(imp::FilePermissions{mode}); }
  // No write bit for anyone.
  bool readonly() const { return inner_.readonly(); }
  void set_readonly(bool readonly) { inner_.set_readonly(readonly); }
  u32 mode() const { return inner_.mode; }
  void set_mode(u32 mode) { inner_.mode = mode; }
  const imp::FilePermissions& as_inner() const { return inner_; }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // Permissions(FilePermissions { .. })
  bool operator==(const Permissions&) const = default;

 private:
  imp::FilePermissions inner_;
};

class FileType {
 public:
  explicit FileType(imp::FileType t) : inner_(t) {}
  bool is_file() const { return inner_.is_file(); }
  bool is_dir() const { return inner_.is_dir(); }
  bool is_symlink() const { return inner_.is_symlink(); }
  bool is_block_device() const { return inner_.is(0x6000); }
  bool is_char_device() const { return inner_.is(0x2000); }
  bool is_fifo() const { return inner_.is(0x1000); }
  bool is_socket() const { return inner_.is(0xC000); }
  // FileType { is_file, is_dir, is_symlink, .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  bool operator==(const FileType&) const = default;

 private:
  imp::FileType inner_;
};

// New times for a file: set_times changes only the ones given.
class FileTimes {
 public:
  FileTimes& set_accessed(SystemTime t) {
    inner_.accessed = t;
    return *this;
  }
  FileTimes& set_modified(SystemTime t) {
    inner_.modified = t;
    return *this;
  }
  const imp::FileTimes& as_inner() const { return inner_; }

 private:
  imp::FileTimes inner_;
};

class Metadata {
 public:
  explicit Metadata(imp::FileStat st) : inner_(st) {}

  FileType file_type() const { return FileType(inner_.file_type()); }
  bool is_dir() const { return inner_.file_type().is_dir(); }
  bool is_file() const { return inner_.file_type().is_file(); }
  bool is_symlink() const { return inner_.file_type().is_symlink(); }
  u64 len() const { return inner_.size(); }
  Permissions permissions() const { return Permissions(inner_.perm()); }
  io::Result<SystemTime> modified() const { return inner_.modified(); }
  io::Result<SystemTime> accessed() const { return inner_.accessed(); }
  // The birth time, when statx reported one.
  io::Result<SystemTime> created() const { return inner_.created(); }

  u64 dev() const { return u64(inner_.stat.st_dev); }
  u64 ino() const { return u64(inner_.stat.st_ino); }
  u32 mode() const { return u32(inner_.stat.st_mode); }
  u64 nlink() const { return u64(inner_.stat.st_nlink); }
  u32 uid() const { return u32(inner_.stat.st_uid); }
  u32 gid() const { return u32(inner_.stat.st_gid); }
  u64 rdev() const { return u64(inner_.stat.st_rdev); }
  u64 size() const { return u64(inner_.stat.st_size); }
  i64 atime() const { return i64(inner_.stat.st_atim.tv_sec); }
  i64 atime_nsec() const { return i64(inner_.stat.st_atim.tv_nsec); }
  i64 mtime() const { return i64(inner_.stat.st_mtim.tv_sec); }
  i64 mtime_nsec() const { return i64(inner_.stat.st_mtim.tv_nsec); }
  i64 ctime() const { return i64(inner_.stat.st_ctim.tv_sec); }
  i64 ctime_nsec() const { return i64(inner_.stat.st_ctim.tv_nsec); }
  u64 blksize() const { return u64(inner_.stat.st_blksize); }
  u64 blocks() const { return u64(inner_.stat.st_blocks); }

  const imp::FileStat& as_inner() const { return inner_; }
  // Metadata { file_type, permissions, len, modified?, accessed?, created?, .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  imp::FileStat inner_;
};

class OpenOptions;

// An open file; destroying it closes the descriptor (errors ignored).
class File : public io::Read<File>, public io::Write<File>, public io::Seek<File> {
 public:
  explicit File(imp::File inner) : inner_(static_cast<imp::File&&>(inner)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Read only.
  HESK_EXPORT static io::Result<File> open(Path p);
  // Write only; created when missing, truncated when present.
  HESK_EXPORT static io::Result<File> create(Path p);
  // Read and write; fails with AlreadyExists when the file exists.
  HESK_EXPORT static io::Result<File> create_new(Path p);
  static OpenOptions options();

  io::Result<Unit> sync_all(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).fsync(); }
  io::Result<Unit> sync_data(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).datasync(); }
  io::Result<Unit> lock(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).lock(); }
  io::Result<Unit> lock_shared(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).lock_shared(); }
  // False when another open description holds a conflicting lock.
  io::Result<bool> try_lock(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).try_lock(); }
  io::Result<bool> try_lock_shared(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).try_lock_shared(); }
  io::Result<Unit> unlock(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).unlock(); }
  // Sizes above the largest signed 64-bit value are InvalidInput, without a system call.
  io::Result<Unit> set_len(u64 size, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).truncate(size); }
  io::Result<Metadata> metadata(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).metadata_impl(); }
  io::Result<File> try_clone(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).try_clone_impl(); }
  io::Result<Unit> set_permissions(const Permissions& perm, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_permissions(perm.as_inner());
  }
  io::Result<Unit> set_times(const FileTimes& times, keel::panic::Caller loc = HESK_CALLER) const {
    return live(loc).set_times(times.as_inner());
  }
  io::Result<Unit> set_modified(SystemTime t, keel::panic::Caller loc = HESK_CALLER) const {
    return set_times(FileTimes().set_modified(t), loc);
  }

  // Read, with the file's remaining length as the size hint of the whole-stream reads.
  io::Result<usize> read(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) const { return fd(loc).read(buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).read_vectored(bufs);
  }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).read_buf(cursor);
  }
  io::Result<usize> read_to_end(::alloc::Vec<keel::u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
    return checked(loc).read_to_end_impl(buf);
  }
  io::Result<usize> read_to_string(::alloc::String& buf, keel::panic::Caller loc = HESK_CALLER) {
    return checked(loc).read_to_string_impl(buf);
  }

  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) const { return fd(loc).write(buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).write_vectored(bufs);
  }
  io::Result<Unit> flush() const { return keel::Ok(); }

  io::Result<u64> seek(io::SeekFrom pos, keel::panic::Caller loc = HESK_CALLER) const { return live(loc).seek(pos); }

  // Positional I/O: the file offset is neither used nor changed.
  io::Result<usize> read_at(BytesMut buf, u64 offset, keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).read_at(buf, offset);
  }
  io::Result<usize> read_vectored_at(keel::Slice<io::IoSliceMut> bufs, u64 offset,
                                     keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).read_vectored_at(bufs, offset);
  }
  io::Result<usize> write_at(Bytes buf, u64 offset, keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).write_at(buf, offset);
  }
  io::Result<usize> write_vectored_at(keel::Slice<const io::IoSlice> bufs, u64 offset,
                                      keel::panic::Caller loc = HESK_CALLER) const {
    return fd(loc).write_vectored_at(bufs, offset);
  }
  // Fills `buf` from `offset` on; end of file first is "failed to fill whole buffer".
  io::Result<Unit> read_exact_at(BytesMut buf, u64 offset, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).read_exact_at_impl(buf, offset);
  }
  // Writes all of `buf` at `offset`; a zero-length write is "failed to write whole buffer".
  io::Result<Unit> write_all_at(Bytes buf, u64 offset, keel::panic::Caller loc = HESK_CALLER) const {
    return checked(loc).write_all_at_impl(buf, offset);
  }

  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd(keel::panic::Caller loc = HESK_CALLER) const { return live(loc).as_inner().as_fd(); }
  os::fd::RawFd into_raw_fd() && { return static_cast<imp::File&&>(inner_).into_inner().into_raw_fd(); }
  static File from_raw_fd(os::fd::RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    return File(imp::File(sys::pal::unix::fd::FileDesc::from_raw_fd(fd, loc)));
  }
  const imp::File& as_inner() const { return inner_; }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  imp::File& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, "File", loc); }
  const imp::File& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_, "File", loc); }
  File& checked(keel::panic::Caller loc) { return (void)live(loc), *this; }
  const File& checked(keel::panic::Caller loc) const { return (void)live(loc), *this; }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<Metadata> metadata_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk2fs4File8metadataEv");
  HESK_EXPORT io::Result<File> try_clone_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk2fs4File9try_cloneEv");
  HESK_EXPORT io::Result<usize> read_to_end_impl(::alloc::Vec<keel::u8>& buf)
      HESK_KEEP_SYMBOL("_ZN4hesk2fs4File11read_to_endERN5alloc3VecIhEE");
  HESK_EXPORT io::Result<usize> read_to_string_impl(::alloc::String& buf)
      HESK_KEEP_SYMBOL("_ZN4hesk2fs4File14read_to_stringERN5alloc6StringE");
  HESK_EXPORT io::Result<Unit> read_exact_at_impl(BytesMut buf, u64 offset) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2fs4File13read_exact_atEN4keel5SliceIhEEm");
  HESK_EXPORT io::Result<Unit> write_all_at_impl(Bytes buf, u64 offset) const
      HESK_KEEP_SYMBOL("_ZNK4hesk2fs4File12write_all_atEN4keel5SliceIKhEEm");
  // Descriptor calls are independent of the object's state; the kernel keeps the offset.
  sys::pal::unix::fd::FileDesc& fd() const { return const_cast<imp::File&>(inner_).as_inner(); }
  sys::pal::unix::fd::FileDesc& fd(keel::panic::Caller loc) const {
    (void)live(loc);
    return fd();
  }
  imp::File inner_;
};

// How to open a file: access, creation and the permission bits of a created file.
class OpenOptions {
 public:
  OpenOptions() = default;
  OpenOptions& read(bool v) {
    inner_.set_read(v);
    return *this;
  }
  OpenOptions& write(bool v) {
    inner_.set_write(v);
    return *this;
  }
  OpenOptions& append(bool v) {
    inner_.set_append(v);
    return *this;
  }
  OpenOptions& truncate(bool v) {
    inner_.set_truncate(v);
    return *this;
  }
  OpenOptions& create(bool v) {
    inner_.set_create(v);
    return *this;
  }
  OpenOptions& create_new(bool v) {
    inner_.set_create_new(v);
    return *this;
  }
  // Permission bits of a created file (before the umask); 0666 by default.
  OpenOptions& mode(u32 m) {
    inner_.set_mode(m);
    return *this;
  }
  // Extra open flags; the access-mode bits are ignored.
  OpenOptions& custom_flags(i32 flags) {
    inner_.set_custom_flags(flags);
    return *this;
  }

  HESK_EXPORT io::Result<File> _open(Path p) const;
  io::Result<File> open(Path p) const { return _open(p); }
  const imp::OpenOptions& as_inner() const { return inner_; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  imp::OpenOptions inner_;
};

inline OpenOptions File::options() { return OpenOptions(); }

// The whole file, read with its length as the size hint.
HESK_EXPORT io::Result<::alloc::Vec<keel::u8>> read(Path p);
// The whole file as text; "stream did not contain valid UTF-8" (InvalidData) otherwise.
HESK_EXPORT io::Result<::alloc::String> read_to_string(Path p);
// Creates or truncates the file (mode 0666) and writes all of `contents` (bytes, or text: a
// literal, a Str, a String, a std::string).
HESK_EXPORT io::Result<Unit> write(Path p, Bytes contents);
// Status of the file a path names, following / not following a final symbolic link.
HESK_EXPORT io::Result<Metadata> metadata(Path p);
HESK_EXPORT io::Result<Metadata> symlink_metadata(Path p);
// Whether the path names something: false for NotFound, other errors as they are.
HESK_EXPORT io::Result<bool> exists(Path p);

// ---- Directories ----

// One entry of a listing. It keeps the directory stream open, also after the ReadDir is gone.
class DirEntry {
 public:
  explicit DirEntry(imp::DirEntry inner) : inner_(static_cast<imp::DirEntry&&>(inner)) {}
  DirEntry(DirEntry&&) noexcept = default;
  DirEntry& operator=(DirEntry&&) noexcept = default;

  // The listed directory's path joined with the name.
  path::PathBuf path() const { return inner_.path(); }
  ffi::OsString file_name() const { return inner_.file_name(); }
  // The name without copying it.
  ffi::OsStr file_name_ref() const { return inner_.file_name_ref(); }
  u64 ino() const { return inner_.ino(); }
  // The entry itself: a symbolic link is described, not followed.
  HESK_EXPORT io::Result<Metadata> metadata() const;
  HESK_EXPORT io::Result<FileType> file_type() const;
  const imp::DirEntry& as_inner() const { return inner_; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  imp::DirEntry inner_;
};

// The entries of a directory, "." and ".." left out: next() gives None at the end; after an
// error it gives only None. Range-for visits each io::Result<DirEntry>.
class ReadDir {
 public:
  explicit ReadDir(imp::ReadDir inner) : inner_(static_cast<imp::ReadDir&&>(inner)) {}
  ReadDir(ReadDir&&) noexcept = default;
  ReadDir& operator=(ReadDir&&) noexcept = default;

  HESK_EXPORT keel::Option<io::Result<DirEntry>> next();

  class iterator {
   public:
    using value_type = io::Result<DirEntry>;
    explicit iterator(ReadDir* dir) : dir_(dir) { advance(); }
    iterator() : dir_(nullptr) {}
    io::Result<DirEntry>& operator*() { return *current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    bool operator==(const iterator& o) const { return !current_.is_some() && !o.current_.is_some(); }

   private:
    void advance() { current_ = dir_ ? dir_->next() : keel::None; }
    ReadDir* dir_;
    keel::Option<io::Result<DirEntry>> current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

  // The root path's Debug form.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  imp::ReadDir inner_;
};

// Creates directories with a mode (0777 before the umask by default), one level or the whole
// tree.
class DirBuilder {
 public:
  DirBuilder() = default;
  DirBuilder& recursive(bool r) {
    recursive_ = r;
    return *this;
  }
  DirBuilder& mode(u32 m) {
    inner_.set_mode(m);
    return *this;
  }
  HESK_EXPORT io::Result<Unit> _create(Path p) const;
  io::Result<Unit> create(Path p) const { return _create(p); }
  // DirBuilder { mode: ... }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  imp::DirBuilder inner_;
  bool recursive_ = false;
};

HESK_EXPORT io::Result<ReadDir> read_dir(Path p);
HESK_EXPORT io::Result<Unit> create_dir(Path p);
// Every missing level; levels that exist as directories (also ones that concurrent callers
// create meanwhile) are success. An empty path succeeds.
HESK_EXPORT io::Result<Unit> create_dir_all(Path p);
HESK_EXPORT io::Result<Unit> remove_file(Path p);
HESK_EXPORT io::Result<Unit> remove_dir(Path p);
// The whole tree, never following a symbolic link out of it; a link at `p` is removed itself.
HESK_EXPORT io::Result<Unit> remove_dir_all(Path p);
HESK_EXPORT io::Result<Unit> rename(Path from, Path to);
HESK_EXPORT io::Result<Unit> hard_link(Path original, Path link);
HESK_EXPORT io::Result<Unit> symlink(Path original, Path link);
HESK_EXPORT io::Result<path::PathBuf> read_link(Path p);
HESK_EXPORT io::Result<path::PathBuf> canonicalize(Path p);
HESK_EXPORT io::Result<Unit> set_permissions(Path p, const Permissions& perm);
// A regular file's contents and permissions into `to`; the number of bytes copied.
HESK_EXPORT io::Result<u64> copy(Path from, Path to);
// Ownership: an absent id is left as it is.
HESK_EXPORT io::Result<Unit> chown(Path p, keel::Option<u32> uid, keel::Option<u32> gid);
HESK_EXPORT io::Result<Unit> lchown(Path p, keel::Option<u32> uid, keel::Option<u32> gid);
HESK_EXPORT io::Result<Unit> fchown(os::fd::BorrowedFd fd, keel::Option<u32> uid, keel::Option<u32> gid);
HESK_EXPORT io::Result<Unit> chroot(Path p);

}  // namespace hesk::fs

// Writing a whole buffer to a File is compiled once, in the library.
namespace hesk::io {
extern template HESK_EXPORT Result<Unit> default_write_all<fs::File>(fs::File&, keel::Bytes, keel::panic::Caller);
}  // namespace hesk::io
