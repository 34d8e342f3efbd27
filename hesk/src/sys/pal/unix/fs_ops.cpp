// Single-call file-system operations on Linux (removal, renaming, links, permissions,
// ownership, canonical paths, change of root) and the whole-file copy.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hesk/sys/common/small_c_string.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "hesk/sys/pal/unix/fs.h"
#include "hesk/sys/pal/unix/kernel_copy.h"

namespace hesk::sys::pal::unix::fs {

using common::small_c_string::with_c_string;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;

namespace {

// Wraps path-based system calls and copies whole files. The single calls share two helpers that
// turn paths into C strings, run the call and convert a -1 result into an error. The copy opens
// and checks the source before it opens the target, then offers both descriptors to the kernel
// copy; when that falls back, a read/write loop carries on from the current file offsets, and the
// two byte counts are added.
const io::SimpleMessage NOT_A_FILE{"the source path is neither a regular file nor a symlink to a regular file",
                                   io::ErrorKind::InvalidInput};

// The size of the buffer of the copy loop that takes over when the kernel cannot copy.
constexpr usize COPY_BUF_SIZE = 8192;

// The C string is only lent to `call` for the duration of the callback, so `call` must not keep
// the pointer. errno is turned into an error right after the call, and EINTR is not retried.
template <class F>
io::Result<Unit> on_path(Path p, F&& call) {
  return with_c_string(p.as_bytes(), [&call](const char* c) -> io::Result<Unit> {
    HESK_TRY(check_syscall(call(c)));
    return keel::Ok();
  });
}

// The conversions are nested so that both C strings are alive when `call` runs. If the second path
// cannot be converted, the call is not made.
template <class F>
io::Result<Unit> on_two_paths(Path a, Path b, F&& call) {
  return with_c_string(a.as_bytes(), [&](const char* ca) {
    return with_c_string(b.as_bytes(), [&](const char* cb) -> io::Result<Unit> {
      HESK_TRY(check_syscall(call(ca, cb)));
      return keel::Ok();
    });
  });
}

}  // namespace

io::Result<Unit> unlink(Path p) { return on_path(p, [](const char* c) { return ::unlink(c); }); }
io::Result<Unit> rmdir(Path p) { return on_path(p, [](const char* c) { return ::rmdir(c); }); }
// The working directory does not move with the root, so relative paths still start from the old
// one until a chdir.
io::Result<Unit> chroot(Path p) { return on_path(p, [](const char* c) { return ::chroot(c); }); }

// An existing file at `to` is replaced atomically. Both paths must be on the same mounted file
// system, otherwise the kernel answers EXDEV.
io::Result<Unit> rename(Path from, Path to) {
  return on_two_paths(from, to, [](const char* a, const char* b) { return ::rename(a, b); });
}

io::Result<Unit> link(Path target, Path link) {
  // With flags 0 a symlink given as `target` is not followed: the new name is a hard link to the
  // symlink itself.
  return on_two_paths(target, link, [](const char* a, const char* b) { return ::linkat(AT_FDCWD, a, AT_FDCWD, b, 0); });
}

// The target text is stored as given and need not exist; a relative one is resolved from the
// link's directory, not from the working directory.
io::Result<Unit> symlink(Path target, Path link) {
  return on_two_paths(target, link, [](const char* a, const char* b) { return ::symlink(a, b); });
}

io::Result<Unit> set_perm(Path p, FilePermissions perm) {
  return with_c_string(p.as_bytes(), [perm](const char* c) -> io::Result<Unit> {
    // chmod follows symlinks, so the permissions of the target change. Unlike the calls made
    // through on_path, this one is repeated after EINTR.
    HESK_TRY(check_syscall_retry([&] { return ::chmod(c, mode_t(perm.mode)); }));
    return keel::Ok();
  });
}

// Follows symlinks, where lchown changes the link itself. An id of 0xFFFFFFFF, the kernel's -1,
// leaves that owner or group unchanged.
io::Result<Unit> chown(Path p, u32 uid, u32 gid) {
  return on_path(p, [=](const char* c) { return ::chown(c, uid_t(uid), gid_t(gid)); });
}

io::Result<Unit> lchown(Path p, u32 uid, u32 gid) {
  return on_path(p, [=](const char* c) { return ::lchown(c, uid_t(uid), gid_t(gid)); });
}

io::Result<Unit> fchown(int fd, u32 uid, u32 gid) {
  HESK_TRY(check_syscall(::fchown(fd, uid_t(uid), gid_t(gid))));
  return keel::Ok();
}

io::Result<PathBuf> canonicalize(Path p) {
  return with_c_string(p.as_bytes(), [](const char* c) -> io::Result<PathBuf> {
    // With a null buffer realpath allocates the result, which must be released with free; the
    // bytes are therefore copied into a Vec first. Every component has to exist, or the call
    // fails.
    char* r = ::realpath(c, nullptr);
    if (r == nullptr) return keel::Err(io::Error::last_os_error());
    usize n = ::strlen(r);
    auto bytes = ::alloc::Vec<u8>::from_slice(keel::Slice<const u8>(reinterpret_cast<const u8*>(r), n));
    ::free(r);
    return keel::Ok(PathBuf(ffi::OsString(static_cast<::alloc::Vec<u8>&&>(bytes))));
  });
}

// ---- Whole-file copy ----

namespace {

const io::SimpleMessage SAME_FILE{"the source and destination are the same file", io::ErrorKind::InvalidInput};

// read/write_all in 8192-byte pieces until the reader ends or `max` bytes have moved; the
// bytes moved.
io::Result<u64> copy_loop(fd::FileDesc& reader, fd::FileDesc& writer, u64 max) {
  u8 buf[COPY_BUF_SIZE];
  u64 total = 0;
  while (total < max) {
    const usize want = max - total < COPY_BUF_SIZE ? usize(max - total) : COPY_BUF_SIZE;
    ssize_t n = HESK_TRY(check_syscall_retry([&] { return ::read(reader.as_raw_fd(), buf, want); }));
    if (n == 0) break;
    HESK_TRY(writer.write_all(keel::Bytes(buf, usize(n))));
    total += u64(n);
  }
  return keel::Ok(total);
}

struct CopySides {
  File& reader;
  File& writer;
  const FileStat& reader_meta;
  const FileStat& writer_meta;
};

// Up to `max` bytes from the reader's offset to the writer's: the kernel copy, started again
// when a signal interrupts it (it goes on from the offsets where it stopped), then the plain
// loop if the kernel declines. The bytes moved.
io::Result<u64> copy_span(const CopySides& s, u64 max) {
  namespace kc = kernel_copy;
  const kc::CopyParams from{kc::FdMeta(s.reader_meta), Option<int>(s.reader.as_raw_fd())};
  const kc::CopyParams to{kc::FdMeta(s.writer_meta), Option<int>(s.writer.as_raw_fd())};
  u64 total = 0;
  for (;;) {
    kc::CopyResult r = kc::copy_fds(from, to, max - total);
    total += r.written;
    if (r.kind == kc::CopyResult::Kind::Ended) return keel::Ok(total);
    if (r.kind == kc::CopyResult::Kind::Fallback) break;
    if (!io::detail::is_interrupted(*r.error)) return keel::Err(static_cast<io::Error&&>(*r.error));
  }
  u64 rest = HESK_TRY(copy_loop(s.reader.as_inner(), s.writer.as_inner(), max - total));
  return keel::Ok(total + rest);
}

io::Result<off64_t> seek_to(int fd, off64_t offset, int whence) {
  return check_syscall(::lseek64(fd, offset, whence));
}

// A source with holes into a fresh regular file: only the data ranges are copied, each at its
// own offset, so the holes stay holes; the length is set at the end for a trailing hole. The
// count is the source's length, as if the zeros of the holes had been copied.
io::Result<u64> copy_sparse(const CopySides& s) {
  const int rfd = s.reader.as_raw_fd(), wfd = s.writer.as_raw_fd();
  u64 pos = 0;
  for (;;) {
    off64_t data = ::lseek64(rfd, off64_t(pos), SEEK_DATA);
    if (data == -1) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      // A file system that cannot tell its holes: copy everything from here.
      if (errno == EINVAL && pos == 0) return copy_span(s, kernel_copy::MAX_COPY);
      return keel::Err(io::Error::last_os_error());
    }
    off64_t hole = HESK_TRY(seek_to(rfd, data, SEEK_HOLE));
    HESK_TRY(seek_to(rfd, data, SEEK_SET));
    HESK_TRY(seek_to(wfd, data, SEEK_SET));
    const u64 want = u64(hole - data);
    const u64 n = HESK_TRY(copy_span(s, want));
    pos = u64(data) + n;
    if (n < want) break;  // the source got shorter meanwhile
  }
  const u64 end = u64(HESK_TRY(seek_to(rfd, 0, SEEK_END)));
  if (end <= pos) return keel::Ok(pos);
  HESK_TRY(s.writer.truncate(end));
  return keel::Ok(end);
}

// Fewer blocks than the length needs: the file has holes (or the file system packs it).
bool has_holes(const FileStat& st) { return u64(st.stat.st_blocks) * 512 < st.size(); }

}  // namespace

io::Result<u64> copy(Path from, Path to) {
  // Both names are checked before anything is opened.
  if (::memchr(to.as_bytes().ptr, 0, to.as_bytes().len) != nullptr)
    return keel::Err(common::small_c_string::nul_error());
  // Opened without waiting, so that a FIFO without a writer is refused instead of blocking.
  OpenOptions read_opts;
  read_opts.set_read(true);
  read_opts.set_custom_flags(O_NONBLOCK);
  File reader = HESK_TRY(File::open(from, read_opts));
  FileStat reader_meta = HESK_TRY(reader.file_attr());
  if (!reader_meta.file_type().is_file()) return keel::Err(io::Error::from_static(&NOT_A_FILE));
  HESK_TRY(check_syscall(::fcntl(reader.as_raw_fd(), F_SETFL, 0)));
  const u32 perm = reader_meta.perm().mode;

  // Truncated only once it is known not to be the source itself (through a link or another
  // name of it).
  OpenOptions write_opts;
  write_opts.set_write(true);
  write_opts.set_create(true);
  write_opts.set_mode(perm);
  File writer = HESK_TRY(File::open(to, write_opts));
  FileStat writer_meta = HESK_TRY(writer.file_attr());
  if (writer_meta.stat.st_dev == reader_meta.stat.st_dev && writer_meta.stat.st_ino == reader_meta.stat.st_ino)
    return keel::Err(io::Error::from_static(&SAME_FILE));
  // An existing file gets the source's permissions too; devices and pipes are left alone.
  const bool into_file = writer_meta.file_type().is_file();
  if (into_file) {
    if (writer_meta.size() != 0) HESK_TRY(writer.truncate(0));
    HESK_TRY(writer.set_permissions(FilePermissions{perm}));
  }

  const CopySides sides{reader, writer, reader_meta, writer_meta};
  if (into_file && has_holes(reader_meta)) return copy_sparse(sides);
  return copy_span(sides, kernel_copy::MAX_COPY);
}

}  // namespace hesk::sys::pal::unix::fs
