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

const io::SimpleMessage NOT_A_FILE{"the source path is neither a regular file nor a symlink to a regular file",
                                   io::ErrorKind::InvalidInput};

// The size of the buffer of the copy loop that takes over when the kernel cannot copy.
constexpr usize COPY_BUF_SIZE = 8192;

template <class F>
io::Result<Unit> on_path(Path p, F&& call) {
  return with_c_string(p.as_bytes(), [&call](const char* c) -> io::Result<Unit> {
    HESK_TRY(check_syscall(call(c)));
    return keel::Ok();
  });
}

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
io::Result<Unit> chroot(Path p) { return on_path(p, [](const char* c) { return ::chroot(c); }); }

io::Result<Unit> rename(Path from, Path to) {
  return on_two_paths(from, to, [](const char* a, const char* b) { return ::rename(a, b); });
}

io::Result<Unit> link(Path target, Path link) {
  return on_two_paths(target, link, [](const char* a, const char* b) { return ::linkat(AT_FDCWD, a, AT_FDCWD, b, 0); });
}

io::Result<Unit> symlink(Path target, Path link) {
  return on_two_paths(target, link, [](const char* a, const char* b) { return ::symlink(a, b); });
}

io::Result<Unit> set_perm(Path p, FilePermissions perm) {
  return with_c_string(p.as_bytes(), [perm](const char* c) -> io::Result<Unit> {
    HESK_TRY(check_syscall_retry([&] { return ::chmod(c, mode_t(perm.mode)); }));
    return keel::Ok();
  });
}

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

// read/write_all in 8192-byte pieces until the reader ends; the bytes moved.
io::Result<u64> copy_loop(fd::FileDesc& reader, fd::FileDesc& writer) {
  u8 buf[COPY_BUF_SIZE];
  u64 total = 0;
  for (;;) {
    ssize_t n = HESK_TRY(check_syscall_retry([&] { return ::read(reader.as_raw_fd(), buf, COPY_BUF_SIZE); }));
    if (n == 0) return keel::Ok(total);
    HESK_TRY(writer.write_all(keel::Bytes(buf, usize(n))));
    total += u64(n);
  }
}

}  // namespace

io::Result<u64> copy(Path from, Path to) {
  // Both names are checked before anything is opened.
  if (::memchr(to.as_bytes().ptr, 0, to.as_bytes().len) != nullptr)
    return keel::Err(common::small_c_string::nul_error());
  OpenOptions read_opts;
  read_opts.set_read(true);
  File reader = HESK_TRY(File::open(from, read_opts));
  FileStat reader_meta = HESK_TRY(reader.file_attr());
  if (!reader_meta.file_type().is_file()) return keel::Err(io::Error::from_static(&NOT_A_FILE));
  const u32 perm = reader_meta.perm().mode;

  OpenOptions write_opts;
  write_opts.set_write(true);
  write_opts.set_create(true);
  write_opts.set_truncate(true);
  write_opts.set_mode(perm);
  File writer = HESK_TRY(File::open(to, write_opts));
  FileStat writer_meta = HESK_TRY(writer.file_attr());
  // An existing file gets the source's permissions too; devices and pipes are left alone.
  if (writer_meta.file_type().is_file()) HESK_TRY(writer.set_permissions(FilePermissions{perm}));

  namespace kc = kernel_copy;
  kc::CopyResult r = kc::copy_fds(kc::CopyParams{kc::FdMeta(reader_meta), Option<int>(reader.as_raw_fd())},
                                  kc::CopyParams{kc::FdMeta(writer_meta), Option<int>(writer.as_raw_fd())},
                                  kc::MAX_COPY);
  switch (r.kind) {
    case kc::CopyResult::Kind::Ended: return keel::Ok(r.written);
    case kc::CopyResult::Kind::Error: return keel::Err(static_cast<io::Error&&>(*r.error));
    case kc::CopyResult::Kind::Fallback: break;
  }
  u64 rest = HESK_TRY(copy_loop(reader.as_inner(), writer.as_inner()));
  return keel::Ok(r.written + rest);
}

}  // namespace hesk::sys::pal::unix::fs
