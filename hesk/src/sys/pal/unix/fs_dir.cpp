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

constexpr int NO_PARENT = AT_FDCWD;

bool is_not_found(const io::Error& e) { return e.kind() == io::ErrorKind::NotFound; }

// Removes `name` (relative to `parent`, or the path itself when there is no parent) and
// everything below it. Directories are opened with O_NOFOLLOW, so a symbolic link that
// replaced one is removed itself instead of being entered.
io::Result<Unit> remove_dir_all_recursive(int parent, const char* name) {
  io::Result<int> opened = check_syscall_retry(
      [&] { return ::openat64(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (opened.is_err()) {
    const keel::Option<i32> code = opened.error().raw_os_error();
    // The name is not a directory, so it is unlinked. This applies only below the root: for the
    // path the caller named, the error is returned and a plain file stays in place.
    if (parent != NO_PARENT && code.is_some() && (*code == ELOOP || *code == ENOTDIR)) {
      HESK_TRY(check_syscall(::unlinkat(parent, name, 0)));
      return keel::Ok();
    }
    return keel::Err(static_cast<io::Error&&>(opened.error()));
  }
  // On success the stream owns the descriptor and closes it; only the failure branch may close it
  // directly, after saving errno.
  DIR* stream = ::fdopendir(opened.value());
  if (stream == nullptr) {
    io::Error e = io::Error::last_os_error();
    ::close(opened.value());
    return keel::Err(static_cast<io::Error&&>(e));
  }
  {
    // The inner scope closes the stream on early returns and before the directory itself is
    // removed. Each level of recursion keeps one descriptor open, so depth is bounded by the
    // descriptor limit.
    Dir dir(stream);
    const int fd = ::dirfd(stream);
    for (;;) {
      struct dirent64* ent = next_entry(stream);
      if (ent == nullptr) {
        if (errno != 0) return keel::Err(io::Error::last_os_error());
        break;
      }
      io::Result<Unit> r = keel::Ok();
      // Unknown types are tried as directories; if the open answers ENOTDIR, the recursive call
      // unlinks the name instead.
      if (ent->d_type == DT_DIR || ent->d_type == DT_UNKNOWN) {
        r = remove_dir_all_recursive(fd, ent->d_name);
      } else if (::unlinkat(fd, ent->d_name, 0) == -1) {
        r = keel::Err(io::Error::last_os_error());
      }
      // Something removed by someone else meanwhile is as good as removed.
      if (r.is_err() && r.error().raw_os_error() != keel::Option<i32>(ENOENT)) return r;
    }
  }
  // AT_REMOVEDIR makes this an rmdir, which fails with ENOTEMPTY if an entry was added after the
  // loop. A directory that has already vanished counts as success.
  io::Result<int> removed = check_syscall(::unlinkat(parent, name, AT_REMOVEDIR));
  if (removed.is_err() && !is_not_found(removed.error())) return keel::Err(static_cast<io::Error&&>(removed.error()));
  return keel::Ok();
}

}  // namespace

io::Result<Unit> remove_dir_all(Path p) {
  FileStat st = HESK_TRY(lstat(p));
  // A link given as the root is removed without touching its target. The recursive function would
  // return an error here, since it does not unlink at the top level.
  if (st.file_type().is_symlink()) return unlink(p);
  return with_c_string(p.as_bytes(), [](const char* c) { return remove_dir_all_recursive(NO_PARENT, c); });
}

}  // namespace hesk::sys::pal::unix::fs
