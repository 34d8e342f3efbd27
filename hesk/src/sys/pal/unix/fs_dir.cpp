// Directories on Linux: listing streams and their entries, directory creation, and the
// descriptor-based removal of a whole tree.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hesk/panic.h"
#include "hesk/sys/common/small_c_string.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "hesk/sys/pal/unix/fs.h"
#include "keel/fmt/builders.h"

namespace hesk::sys::pal::unix::fs {

using common::small_c_string::with_c_string;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;
using ::hesk::thread::shared::Shared;

namespace {

// Lists directories, creates them and deletes whole trees. Opening a listing puts the stream and
// its path into one shared object; each entry handed out holds a reference to it, so the stream
// stays open for entries that outlive the iterator and their names can be looked up relative to
// it. Listing and deletion draw from the same helper, which returns null for both end and failure,
// so errno has to be read before another call changes it. Deletion goes depth first through
// directory descriptors and removes a directory once its stream is closed.
bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The next entry other than "." and ".."; null at the end (errno 0) or on an error (errno set).
struct dirent64* next_entry(DIR* d) {
  for (;;) {
    // Cleared on each round because readdir64 leaves errno alone at the end of the stream; a
    // leftover value would make a normal end look like a failure.
    errno = 0;
    struct dirent64* ent = ::readdir64(d);
    if (ent == nullptr || !is_dot_or_dotdot(ent->d_name)) return ent;
  }
}

::alloc::Vec<u8> c_name_copy(const char* name) {
  // The count includes the terminating NUL, so "ab" gives 3 bytes and the copy can go straight to
  // C calls. A copy is needed because the next read of the stream may overwrite d_name.
  usize n = ::strlen(name) + 1;
  return ::alloc::Vec<u8>::from_slice(keel::Slice<const u8>(reinterpret_cast<const u8*>(name), n));
}

// A mode in the mode form, as a Debug value.
struct ModeText {
  u32 mode;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return fmt_mode(f, mode); }
};

}  // namespace

Dir::~Dir() noexcept(false) {
  if (ptr_ == nullptr) return;
  DIR* d = ptr_;
  // Cleared before the close, so the same stream cannot be closed twice.
  ptr_ = nullptr;
  // EINTR is tolerated: Linux has released the descriptor by then. Other failures panic, which is
  // why the destructor is noexcept(false).
  if (::closedir(d) == -1 && errno != EINTR) {
    io::Error e = io::Error::last_os_error();
    hesk::panic::panic<"unexpected error during closedir: {:?}">(e);
  }
}

// ---- Listing ----

io::Result<ReadDir> readdir(Path p) {
  return with_c_string(p.as_bytes(), [p](const char* c) -> io::Result<ReadDir> {
    DIR* d = ::opendir(c);
    if (d == nullptr) return keel::Err(io::Error::last_os_error());
    return keel::Ok(ReadDir(Shared<InnerReadDir>::make(InnerReadDir{Dir(d), PathBuf::from(p)})));
  });
}

Option<io::Result<DirEntry>> ReadDir::next() {
  if (end_of_stream_) return keel::None;
  struct dirent64* ent = next_entry(inner_->dirp.get());
  if (ent == nullptr) {
    // Set on failure as well as at the end: an error is reported once, and later calls return None
    // without touching the stream.
    end_of_stream_ = true;
    if (errno != 0) return Option<io::Result<DirEntry>>(keel::Err(io::Error::last_os_error()));
    return keel::None;
  }
  return Option<io::Result<DirEntry>>(
      keel::Ok(DirEntry(inner_.clone(), c_name_copy(ent->d_name), u64(ent->d_ino), u8(ent->d_type))));
}

keel::fmt::Result ReadDir::fmt_debug(keel::fmt::Formatter& f) const {
  return inner_ ? inner_->root.fmt_debug(f) : Path().fmt_debug(f);
}

PathBuf DirEntry::path() const {
  if (!dir_) return PathBuf();  // moved from
  // Built on the path given to readdir, not a resolved one: entry "a.c" of "src" becomes
  // "src/a.c", still relative to the working directory.
  return dir_->root.as_path()._join(Path(file_name_ref()));
}

io::Result<FileStat> DirEntry::metadata() const {
  if (!dir_) return keel::Err(io::Error::from_raw_os_error(EBADF));  // moved from
  int fd = ::dirfd(dir_->dirp.get());
  if (fd == -1) return keel::Err(io::Error::last_os_error());
  // An empty option leads to the fstatat64 call below. Both lookups go through the directory's
  // descriptor and do not follow links, so a symlink entry describes itself.
  if (Option<io::Result<FileStat>> r = try_statx(fd, name_cstr(), AT_SYMLINK_NOFOLLOW))
    return static_cast<io::Result<FileStat>&&>(*r);
  struct stat64 s;
  if (::fstatat64(fd, name_cstr(), &s, AT_SYMLINK_NOFOLLOW) == -1) return keel::Err(io::Error::last_os_error());
  FileStat st;
  st.stat = s;
  return keel::Ok(st);
}

// Answers from the type byte saved with the entry, without a system call: DT_DIR becomes the mode
// bits 0x4000. File systems that do not fill that byte report DT_UNKNOWN, which takes the default
// branch, costs a metadata lookup and can fail.
io::Result<FileType> DirEntry::file_type() const {
  switch (d_type_) {
    case DT_FIFO: return keel::Ok(FileType{0x1000});
    case DT_CHR: return keel::Ok(FileType{0x2000});
    case DT_DIR: return keel::Ok(FileType{0x4000});
    case DT_BLK: return keel::Ok(FileType{0x6000});
    case DT_REG: return keel::Ok(FileType{0x8000});
    case DT_LNK: return keel::Ok(FileType{0xA000});
    case DT_SOCK: return keel::Ok(FileType{0xC000});
    default: {
      FileStat st = HESK_TRY(metadata());
      return keel::Ok(st.file_type());
    }
  }
}

keel::fmt::Result DirEntry::fmt_debug(keel::fmt::Formatter& f) const {
  PathBuf p = path();
  return f.debug_tuple_field1_finish("DirEntry", keel::fmt::debug_value(p));
}

// ---- Creation ----

io::Result<Unit> DirBuilder::mkdir(Path p) const {
  return with_c_string(p.as_bytes(), [this](const char* c) -> io::Result<Unit> {
    // The kernel takes the umask out of the mode: 0777 under umask 022 creates 0755. Parents are
    // not created, and an existing name fails with EEXIST.
    HESK_TRY(check_syscall(::mkdir(c, mode_t(mode))));
    return keel::Ok();
  });
}

keel::fmt::Result DirBuilder::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("DirBuilder", "mode", keel::fmt::debug_value(ModeText{mode}));
}

// ---- Removal of a tree ----

namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories kept open at once; deeper trees close their upper levels and open them again
// through ".." on the way back, checking that it is still the same directory.
constexpr usize MAX_OPEN_DIRS = 16;

const io::SimpleMessage TREE_MOVED{"a directory was moved while its tree was being removed", io::ErrorKind::Other};

bool is_not_found(const io::Error& e) { return e.kind() == io::ErrorKind::NotFound; }
// Something removed by someone else meanwhile is as good as removed.
io::Result<Unit> ignore_not_found(io::Result<int>&& r) {
  if (r.is_err() && !is_not_found(r.error())) return keel::Err(static_cast<io::Error&&>(r.error()));
  return keel::Ok();
}

// One directory on the way down: its name (in the walk's name buffer) relative to the frame
// above, its stream while open, and its identity once the stream was closed early.
struct Frame {
  usize name_at;
  DIR* dir;
  dev_t dev;
  ino64_t ino;
};

class TreeWalk {
 public:
  TreeWalk() = default;
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  ~TreeWalk() {
    for (usize i = first_open_; i < frames_.len(); ++i) ::closedir(frames_[i].dir);
  }

  // Removes the directory `root` (relative to the working directory) and everything below it.
  io::Result<Unit> run(const char* root) {
    io::Result<int> opened = check_syscall_retry([&] { return ::openat64(AT_FDCWD, root, DIR_FLAGS); });
    if (opened.is_err()) {
      // A link named with a trailing slash: what it points to is not this tree.
      if (opened.error().raw_os_error() == keel::Option<i32>(ELOOP))
        return keel::Err(io::Error::from_raw_os_error(ENOTDIR));
      return keel::Err(static_cast<io::Error&&>(opened.error()));
    }
    HESK_TRY(push(opened.value(), root));
    while (!frames_.is_empty()) {
      io::Result<Unit> r = step();
      if (r.is_ok()) continue;
      // Something removed by someone else meanwhile is as good as removed.
      if (frames_.len() == 1 || !is_not_found(r.error())) return r;
      names_.truncate(HESK_TRY(leave()));
    }
    return keel::Ok();
  }

 private:
  ::alloc::Vec<Frame> frames_;
  ::alloc::Vec<u8> names_;  // the frames' names, each with its NUL
  usize first_open_ = 0;    // frames below this one have their streams closed

  const char* name_at(usize at) const { return reinterpret_cast<const char*>(names_.data() + at); }

  io::Result<Unit> push(int fd, const char* name) {
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      io::Error e = io::Error::last_os_error();
      ::close(fd);
      return keel::Err(static_cast<io::Error&&>(e));
    }
    const usize at = names_.len();
    names_.extend_from_slice(keel::Slice<const u8>(reinterpret_cast<const u8*>(name), ::strlen(name) + 1));
    frames_.push(Frame{at, stream, 0, 0});
    if (frames_.len() - first_open_ > MAX_OPEN_DIRS) {
      Frame& oldest = frames_[first_open_];
      struct stat64 st;
      if (::fstat64(::dirfd(oldest.dir), &st) == -1) return keel::Err(io::Error::last_os_error());
      oldest.dev = st.st_dev;
      oldest.ino = st.st_ino;
      ::closedir(oldest.dir);
      oldest.dir = nullptr;
      ++first_open_;
    }
    return keel::Ok();
  }

  // Closes and forgets the deepest directory, opening the one above it again first if it was
  // closed. Its name stays in the buffer at the returned offset until the caller cuts it.
  io::Result<usize> leave() {
    const usize top = frames_.len() - 1;
    if (top > 0 && top == first_open_) {
      Frame& up = frames_[top - 1];
      const int fd = HESK_TRY(
          check_syscall_retry([&] { return ::openat64(::dirfd(frames_[top].dir), "..", DIR_FLAGS); }));
      // ".." leads elsewhere when the directory was moved: nothing there is this tree's.
      struct stat64 st;
      if (::fstat64(fd, &st) != 0 || st.st_dev != up.dev || st.st_ino != up.ino) {
        ::close(fd);
        return keel::Err(io::Error::from_static(&TREE_MOVED));
      }
      up.dir = ::fdopendir(fd);
      if (up.dir == nullptr) {
        io::Error e = io::Error::last_os_error();
        ::close(fd);
        return keel::Err(static_cast<io::Error&&>(e));
      }
      --first_open_;
    }
    ::closedir(frames_[top].dir);
    const usize at = frames_[top].name_at;
    (void)frames_.pop();
    return keel::Ok(at);
  }

  // One entry of the deepest directory, or that directory itself once it is empty.
  io::Result<Unit> step() {
    DIR* stream = frames_.back().dir;
    const int fd = ::dirfd(stream);
    struct dirent64* ent = next_entry(stream);
    if (ent == nullptr) {
      if (errno != 0) return keel::Err(io::Error::last_os_error());
      const usize at = HESK_TRY(leave());
      const int parent = frames_.is_empty() ? AT_FDCWD : ::dirfd(frames_.back().dir);
      io::Result<int> removed = check_syscall(::unlinkat(parent, name_at(at), AT_REMOVEDIR));
      names_.truncate(at);
      return ignore_not_found(static_cast<io::Result<int>&&>(removed));
    }
    if (ent->d_type == DT_DIR || ent->d_type == DT_UNKNOWN) {
      io::Result<int> sub = check_syscall_retry([&] { return ::openat64(fd, ent->d_name, DIR_FLAGS); });
      if (sub.is_ok()) return push(sub.value(), ent->d_name);
      const keel::Option<i32> code = sub.error().raw_os_error();
      // Not a directory (any more): a file, or a link that took its place, removed itself.
      if (code != keel::Option<i32>(ELOOP) && code != keel::Option<i32>(ENOTDIR))
        return ignore_not_found(keel::Err(static_cast<io::Error&&>(sub.error())));
    }
    return ignore_not_found(check_syscall(::unlinkat(fd, ent->d_name, 0)));
  }
};

}  // namespace

io::Result<Unit> remove_dir_all(Path p) {
  // The last component, without trailing slashes: "." and ".." are refused as rmdir does.
  keel::Bytes b = p.as_bytes();
  usize len = b.len;
  while (len > 1 && b.ptr[len - 1] == '/') --len;
  usize last = len;
  while (last > 0 && b.ptr[last - 1] != '/') --last;
  const usize last_len = len - last;
  if ((last_len == 1 || last_len == 2) && b.ptr[last] == '.' && (last_len == 1 || b.ptr[last + 1] == '.'))
    return keel::Err(io::Error::from_raw_os_error(EINVAL));
  FileStat st = HESK_TRY(lstat(p));
  if (st.file_type().is_symlink()) return unlink(p);
  // The tree is entered by its name without the trailing slashes, never through a link.
  return with_c_string(keel::Bytes(b.ptr, len), [](const char* c) {
    TreeWalk walk;
    return walk.run(c);
  });
}

}  // namespace hesk::sys::pal::unix::fs
