// Files on Linux: open flags, statx with its classic fallback, and the descriptor operations.
#include "hesk/sys/pal/unix/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hesk/sys/common/small_c_string.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "keel/num/error.h"
#include "keel/fmt/builders.h"

namespace hesk::sys::pal::unix::fs {

using common::small_c_string::with_c_string;

namespace {

constexpr u32 NSEC_PER_SEC = 1'000'000'000;
// This bit in the returned stx_mask says that the kernel filled in the birth time. created() tests
// it, because a filesystem without birth times still lets the call succeed.
constexpr u32 STATX_BTIME_BIT = 0x800;
// Every basic field and the birth time.
constexpr u32 STATX_REQUEST_MASK = 0xfff;

const io::SimpleMessage INVALID_TIMESTAMP{"Invalid timestamp", io::ErrorKind::InvalidData};
const io::SimpleMessage NO_BTIME_FS{"creation time is not available for the filesystem", io::ErrorKind::Unsupported};
const io::SimpleMessage NO_BTIME_PLATFORM{"creation time is not available on this platform currently",
                                          io::ErrorKind::Unsupported};

// The numeric layer's conversion error as the object of a Custom I/O error.
class TryFromIntErrorObject final : public io::ErrorObject {
 public:
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const override { return inner_.fmt_display(f); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const override { return inner_.fmt_debug(f); }
  keel::Str description() const override { return inner_.description(); }

 private:
  keel::num::TryFromIntError inner_;
};

io::Error os_error(int code) { return io::Error::from_raw_os_error(code); }

}  // namespace

// ---- Times, modes, permissions ----

io::Result<SystemTime> system_time_new(i64 sec, i64 nsec) {
  // The cast makes one comparison cover both ends of the range: -1 turns into a huge unsigned
  // value and is refused like 1,000,000,000, while 999,999,999 passes. It also guarantees that the
  // narrowing to u32 below loses nothing.
  if (u64(nsec) >= NSEC_PER_SEC) return keel::Err(io::Error::from_static(&INVALID_TIMESTAMP));
  return keel::Ok(SystemTime::from_timespec({sec, u32(nsec)}));
}

// Writes the mode in octal, then the letter form when the type is one of those listed: 0100644
// gives "0o100644 (-rw-r--r--)" and 040755 gives "0o040755 (drwxr-xr-x)". The longest text is 26
// bytes (2 for the prefix, 11 octal digits, 13 for the rest), so buf needs no bounds checks.
keel::fmt::Result fmt_mode(keel::fmt::Formatter& f, u32 mode) {
  char buf[40];
  usize n = 0;
  buf[n++] = '0';
  buf[n++] = 'o';
  char digits[12];
  usize d = 0;
  // Digits come out lowest first and are copied back in reverse. The d == 0 test gives mode 0 one
  // digit, which the padding then extends to "0o000000".
  for (u32 m = mode; m || d == 0; m >>= 3) digits[d++] = char('0' + (m & 7));
  for (usize pad = d; pad < 6; ++pad) buf[n++] = '0';
  while (d) buf[n++] = digits[--d];

  char type;
  // The file type sits in bits 12 to 15, so 0100644 selects case 8. A value without a case, such
  // as 0 for bare permission bits or 12 for a socket, ends the text after the octal digits.
  switch ((mode >> 12) & 0xF) {
    case 1: type = 'p'; break;
    case 2: type = 'c'; break;
    case 4: type = 'd'; break;
    case 6: type = 'b'; break;
    case 8: type = '-'; break;
    case 10: type = 'l'; break;
    default: return f.write_str(keel::Str(buf, n));
  }
  const bool is_dir = type == 'd';
  buf[n++] = ' ';
  buf[n++] = '(';
  buf[n++] = type;
  // Owner, group, others; the special bit of each class changes its execute letter.
  struct Class {
    u32 r, w, x, special;
    char set_exec, set_noexec;
  };
  // Outside directories the last special mask is 0, which matches no mode, so 01000 on a regular
  // file shows only in the octal part.
  const Class classes[3] = {{0400, 0200, 0100, 04000, 's', 'S'},
                            {0040, 0020, 0010, 02000, 's', 'S'},
                            {0004, 0002, 0001, is_dir ? 01000u : 0u, 't', 'T'}};
  for (const Class& c : classes) {
    buf[n++] = mode & c.r ? 'r' : '-';
    buf[n++] = mode & c.w ? 'w' : '-';
    // The special bit takes over the execute position, and the letter's case keeps the execute bit
    // readable: 04755 shows "rws" for the owner, 04644 shows "rwS".
    if (mode & c.special) buf[n++] = mode & c.x ? c.set_exec : c.set_noexec;
    else buf[n++] = mode & c.x ? 'x' : '-';
  }
  buf[n++] = ')';
  return f.write_str(keel::Str(buf, n));
}

namespace {
// A mode in the mode form, as a Debug value.
struct ModeText {
  u32 mode;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return fmt_mode(f, mode); }
};
}  // namespace

keel::fmt::Result FilePermissions::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("FilePermissions", "mode", keel::fmt::debug_value(ModeText{mode}));
}

keel::fmt::Result FileType::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("FileType", "mode", keel::fmt::debug_value(ModeText{mode}));
}

// The extras are set only on records that came from statx; the classic calls leave them empty.
// That is how a filesystem without birth times gets a different error from a system where statx
// could not be used.
io::Result<SystemTime> FileStat::created() const {
  if (statx_extra_fields) {
    if (statx_extra_fields->stx_mask & STATX_BTIME_BIT)
      return system_time_new(statx_extra_fields->btime_sec, statx_extra_fields->btime_nsec);
    return keel::Err(io::Error::from_static(&NO_BTIME_FS));
  }
  return keel::Err(io::Error::from_static(&NO_BTIME_PLATFORM));
}

// ---- Open options ----

io::Result<int> OpenOptions::get_access_mode() const {
  // Append is tested first and implies write access, so the write option makes no difference once
  // it is set. Read with append gives O_RDWR | O_APPEND.
  if (append) return keel::Ok(int((read ? O_RDWR : O_WRONLY) | O_APPEND));
  if (read && write) return keel::Ok(int(O_RDWR));
  if (read) return keel::Ok(int(O_RDONLY));
  if (write) return keel::Ok(int(O_WRONLY));
  return keel::Err(os_error(EINVAL));
}

io::Result<int> OpenOptions::get_creation_mode() const {
  // Creating or truncating needs write or append access; asking for either on a read-only open is
  // refused here, before the kernel is involved.
  if (!write && !append) {
    if (truncate || create || create_new) return keel::Err(os_error(EINVAL));
  } else if (append && truncate && !create_new) {
    // Append with truncate is contradictory, except with create_new, where the file starts empty
    // and there is nothing to cut.
    return keel::Err(os_error(EINVAL));
  }
  // create_new overrides create and truncate. O_EXCL makes the existence check and the creation
  // one atomic step, and an existing symbolic link also counts as a file in the way.
  if (create_new) return keel::Ok(int(O_CREAT | O_EXCL));
  if (create && truncate) return keel::Ok(int(O_CREAT | O_TRUNC));
  if (create) return keel::Ok(int(O_CREAT));
  if (truncate) return keel::Ok(int(O_TRUNC));
  return keel::Ok(0);
}

keel::fmt::Result OpenOptions::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct s = f.debug_struct("OpenOptions");
  s.field("read", read).field("write", write).field("append", append).field("truncate", truncate);
  s.field("create", create).field("create_new", create_new).field("custom_flags", custom_flags).field("mode", mode);
  return s.finish();
}

// ---- statx ----

constinit u8 STATX_STATE = 0;

namespace {

// The state leaves STATX_UNKNOWN only when a failed statx is followed by the probe; a successful
// call does not change it. Relaxed access is enough because the byte guards no other data, and
// threads that get here together merely repeat the probe.
enum : u8 { STATX_UNKNOWN = 0, STATX_PRESENT = 1, STATX_UNAVAILABLE = 2 };

// Straight to the kernel: the C library's wrapper answers ENOSYS with its own emulation on
// top of fstatat, which would hide a kernel or sandbox without statx from the probe (every
// call would then pay for the failing statx, and the records would claim to come from it).
int call_statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* buf) {
  return int(::syscall(SYS_statx, dirfd, path, flags, mask, buf));
}

// The C library's device-number encoding of a major/minor pair.
u64 make_dev(u32 major, u32 minor) {
  // The low 8 bits of the minor stay at the bottom, the low 12 of the major follow from bit 8, the
  // rest of the minor starts at bit 20 and the rest of the major at bit 44. Major 8, minor 300
  // (0x12c) gives 0x10082c.
  return (u64(major & 0x00000fff) << 8) | (u64(major & 0xfffff000) << 32) | u64(minor & 0x000000ff) |
         (u64(minor & 0xffffff00) << 12);
}

}  // namespace

// None means that statx cannot be used and the caller must make its classic call. Anything else is
// the final answer, and an error inside it must not lead to a second attempt.
Option<io::Result<FileStat>> try_statx(int dirfd, const char* path, int flags) {
  if (__atomic_load_n(&STATX_STATE, __ATOMIC_RELAXED) == STATX_UNAVAILABLE) return keel::None;
  struct statx buf;
  __builtin_memset(&buf, 0, sizeof buf);
  if (call_statx(dirfd, path, flags, STATX_REQUEST_MASK, &buf) == -1) {
    // Saved at once, because the probe below overwrites errno and the caller needs the error of
    // its own request.
    int code = errno;
    // Once statx is known to work, a failure concerns this file alone, so ordinary errors such as
    // a missing path cost no further probe.
    if (__atomic_load_n(&STATX_STATE, __ATOMIC_RELAXED) == STATX_PRESENT)
      return Option<io::Result<FileStat>>(keel::Err(os_error(code)));
    // A working statx answers a null buffer with EFAULT; anything else (ENOSYS, EPERM from a
    // sandbox filter) means the classic calls must do.
    errno = 0;
    int probe = call_statx(0, nullptr, 0, STATX_REQUEST_MASK, nullptr);
    bool works = probe == -1 && errno == EFAULT;
    __atomic_store_n(&STATX_STATE, works ? STATX_PRESENT : STATX_UNAVAILABLE, __ATOMIC_RELAXED);
    if (works) return Option<io::Result<FileStat>>(keel::Err(os_error(code)));
    return keel::None;
  }
  FileStat st;
  // Clears what the assignments below do not set, such as reserved members, so that no
  // indeterminate bytes are copied out with the record.
  __builtin_memset(&st.stat, 0, sizeof st.stat);
  st.stat.st_dev = make_dev(buf.stx_dev_major, buf.stx_dev_minor);
  st.stat.st_ino = buf.stx_ino;
  st.stat.st_nlink = buf.stx_nlink;
  st.stat.st_mode = buf.stx_mode;
  st.stat.st_uid = buf.stx_uid;
  st.stat.st_gid = buf.stx_gid;
  st.stat.st_rdev = make_dev(buf.stx_rdev_major, buf.stx_rdev_minor);
  st.stat.st_size = off64_t(buf.stx_size);
  st.stat.st_blksize = blksize_t(buf.stx_blksize);
  st.stat.st_blocks = blkcnt64_t(buf.stx_blocks);
  st.stat.st_atim.tv_sec = buf.stx_atime.tv_sec;
  st.stat.st_atim.tv_nsec = buf.stx_atime.tv_nsec;
  st.stat.st_mtim.tv_sec = buf.stx_mtime.tv_sec;
  st.stat.st_mtim.tv_nsec = buf.stx_mtime.tv_nsec;
  st.stat.st_ctim.tv_sec = buf.stx_ctime.tv_sec;
  st.stat.st_ctim.tv_nsec = buf.stx_ctime.tv_nsec;
  // The mask travels with the birth time because the time means nothing unless its bit is set.
  st.statx_extra_fields = StatxExtras{buf.stx_mask, buf.stx_btime.tv_sec, buf.stx_btime.tv_nsec};
  return Option<io::Result<FileStat>>(keel::Ok(st));
}

namespace {

// Must run straight after the call that produced ret, since it reads errno. On failure s may be
// uninitialised and is not touched.
io::Result<FileStat> classic(int ret, const struct stat64& s) {
  if (ret == -1) return keel::Err(io::Error::last_os_error());
  FileStat st;
  st.stat = s;
  return keel::Ok(st);
}

io::Result<FileStat> stat_with_flags(::hesk::path::Path p, int flags) {
  return with_c_string(p.as_bytes(), [flags](const char* c) -> io::Result<FileStat> {
    if (Option<io::Result<FileStat>> r = try_statx(AT_FDCWD, c, flags)) return static_cast<io::Result<FileStat>&&>(*r);
    struct stat64 s;
    // The two callers pass either 0 or AT_SYMLINK_NOFOLLOW, so any nonzero value selects the
    // variant that does not follow a final link.
    int ret = flags ? ::lstat64(c, &s) : ::stat64(c, &s);
    return classic(ret, s);
  });
}

}  // namespace

io::Result<FileStat> stat(::hesk::path::Path p) { return stat_with_flags(p, 0); }
io::Result<FileStat> lstat(::hesk::path::Path p) { return stat_with_flags(p, AT_SYMLINK_NOFOLLOW); }

// ---- File ----

io::Result<File> File::open(::hesk::path::Path p, const OpenOptions& opts) {
  return with_c_string(p.as_bytes(), [&opts](const char* c) { return open_c(c, opts); });
}

io::Result<File> File::open_c(const char* path, const OpenOptions& opts) {
  int access = HESK_TRY(opts.get_access_mode());
  int creation = HESK_TRY(opts.get_creation_mode());
  // Custom flags cannot change the access mode: without the mask, a custom O_RDWR (2) added to
  // O_RDONLY (0) would turn a read-only request into a writable one. O_CLOEXEC keeps the
  // descriptor from leaking into programs started by exec.
  int flags = O_CLOEXEC | access | creation | (opts.custom_flags & ~O_ACCMODE);
  int raw = HESK_TRY(check_syscall_retry([&] { return ::open64(path, flags, mode_t(opts.mode)); }));
  return keel::Ok(File(fd::FileDesc::from_raw_fd(raw)));
}

io::Result<FileStat> File::file_attr() const {
  int fd = as_raw_fd();
  // With AT_EMPTY_PATH the empty path makes statx describe the descriptor itself, so this works
  // even after the file was renamed or unlinked.
  if (Option<io::Result<FileStat>> r = try_statx(fd, "", AT_EMPTY_PATH)) return static_cast<io::Result<FileStat>&&>(*r);
  struct stat64 s;
  // s is bound by reference, so it does not matter which argument is evaluated first: classic()
  // reads it only after fstat64 has filled it.
  return classic(::fstat64(fd, &s), s);
}

io::Result<Unit> File::fsync() const {
  HESK_TRY(check_syscall_retry([this] { return ::fsync(as_raw_fd()); }));
  return keel::Ok();
}

io::Result<Unit> File::datasync() const {
  // Unlike fsync, this may leave out metadata that is not needed to read the data back, such as
  // the modification time.
  HESK_TRY(check_syscall_retry([this] { return ::fdatasync(as_raw_fd()); }));
  return keel::Ok();
}

io::Result<Unit> File::lock() const {
  // Blocks until the lock is granted. The lock belongs to the open file description, so
  // descriptors made by dup share it, and unlocking through one of them releases it for all.
  HESK_TRY(check_syscall(::flock(as_raw_fd(), LOCK_EX)));
  return keel::Ok();
}

io::Result<Unit> File::lock_shared() const {
  HESK_TRY(check_syscall(::flock(as_raw_fd(), LOCK_SH)));
  return keel::Ok();
}

namespace {
io::Result<bool> try_flock(int fd, int op) {
  io::Result<int> r = check_syscall(::flock(fd, op | LOCK_NB));
  if (r.is_ok()) return keel::Ok(true);
  // With LOCK_NB a conflicting lock is reported as an error at once. Only that case becomes false;
  // other failures stay errors, so the caller can tell "held elsewhere" from "could not ask".
  if (r.error().kind() == io::ErrorKind::WouldBlock) return keel::Ok(false);
  return keel::Err(static_cast<io::Error&&>(r.error()));
}
}  // namespace

io::Result<bool> File::try_lock() const { return try_flock(as_raw_fd(), LOCK_EX); }
io::Result<bool> File::try_lock_shared() const { return try_flock(as_raw_fd(), LOCK_SH); }

io::Result<Unit> File::unlock() const {
  HESK_TRY(check_syscall(::flock(as_raw_fd(), LOCK_UN)));
  return keel::Ok();
}

io::Result<Unit> File::truncate(u64 size) const {
  // off64_t is signed: a size of 2^63 would reach the kernel as a negative number, so it is
  // refused here as InvalidInput.
  if (size > u64(0x7fffffffffffffff)) {
    auto* obj = ::alloc::alloc::alloc_one<TryFromIntErrorObject>();
    new (obj) TryFromIntErrorObject();
    return keel::Err(io::Error::new_object(io::ErrorKind::InvalidInput, obj));
  }
  HESK_TRY(check_syscall_retry([this, size] { return ::ftruncate64(as_raw_fd(), off64_t(size)); }));
  return keel::Ok();
}

io::Result<u64> File::seek(io::SeekFrom pos) const {
  int whence = pos.kind == io::SeekFrom::Kind::Start ? SEEK_SET : pos.kind == io::SeekFrom::Kind::End ? SEEK_END : SEEK_CUR;
  // The result counts from the start of the file whichever base was used: End with -10 on a
  // 100-byte file returns 90.
  off64_t n = HESK_TRY(check_syscall(::lseek64(as_raw_fd(), off64_t(pos.offset), whence)));
  return keel::Ok(u64(n));
}

io::Result<File> File::duplicate() const {
  fd::FileDesc copy = HESK_TRY(fd_.duplicate());
  return keel::Ok(File(static_cast<fd::FileDesc&&>(copy)));
}

io::Result<Unit> File::set_permissions(FilePermissions perm) const {
  HESK_TRY(check_syscall_retry([this, perm] { return ::fchmod(as_raw_fd(), mode_t(perm.mode)); }));
  return keel::Ok();
}

io::Result<Unit> File::set_times(FileTimes times) const {
  auto to_timespec = [](const Option<SystemTime>& t) {
    struct timespec ts;
    if (t) {
      ts.tv_sec = t->as_timespec().tv_sec;
      ts.tv_nsec = long(t->as_timespec().tv_nsec);
    } else {
      ts.tv_sec = 0;
      // UTIME_OMIT makes the kernel leave this timestamp as it is and ignore tv_sec, so a caller
      // can change one time without knowing the other.
      ts.tv_nsec = UTIME_OMIT;
    }
    return ts;
  };
  // futimens fixes this order: access time first, modification time second.
  const struct timespec ts[2] = {to_timespec(times.accessed), to_timespec(times.modified)};
  HESK_TRY(check_syscall(::futimens(as_raw_fd(), ts)));
  return keel::Ok();
}

// The path and the access mode are looked up at formatting time. If either lookup fails its fields
// are left out, and the descriptor number is still printed.
keel::fmt::Result File::fmt_debug(keel::fmt::Formatter& f) const {
  const i32 fd = as_raw_fd();
  // "/proc/self/fd/" and the decimal descriptor.
  char link[32] = "/proc/self/fd/";
  // 14 is the length of the prefix, and a u32 adds at most 10 digits, so link has room. No
  // terminator is added, because the path is built from pointer and length.
  usize n = 14;
  char digits[12];
  usize d = 0;
  for (u32 v = u32(fd); v || d == 0; v /= 10) digits[d++] = char('0' + v % 10);
  while (d) link[n++] = digits[--d];
  io::Result<::hesk::path::PathBuf> target = readlink(::hesk::path::Path(keel::Str(link, n)));

  bool read = false, write = false, has_mode = false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) {
    switch (flags & O_ACCMODE) {
      case O_RDONLY: has_mode = true, read = true; break;
      case O_WRONLY: has_mode = true, write = true; break;
      case O_RDWR: has_mode = true, read = write = true; break;
      default: break;
    }
  }
  keel::fmt::DebugStruct s = f.debug_struct("File");
  s.field("fd", fd);
  if (target.is_ok()) s.field("path", target.value());
  if (has_mode) s.field("read", read).field("write", write);
  return s.finish();
}

io::Result<::hesk::path::PathBuf> readlink(::hesk::path::Path p) {
  return with_c_string(p.as_bytes(), [](const char* c) -> io::Result<::hesk::path::PathBuf> {
    constexpr usize INITIAL = 256;
    auto buf = ::alloc::Vec<u8>::with_capacity(INITIAL);
    for (;;) {
      ssize_t n = ::readlink(c, reinterpret_cast<char*>(buf.data()), buf.capacity());
      if (n == -1) return keel::Err(io::Error::last_os_error());
      // The length must be set before the reserve below: only with length equal to capacity does
      // reserve(1) have to grow the buffer. With the length still 0 the capacity would stay the
      // same and the loop would not end.
      buf.set_len(usize(n));
      // readlink gives no sign of truncation, so a full buffer counts as cut short. A target of
      // 255 bytes is accepted on the first read; one of exactly 256 is read again with more room.
      if (usize(n) != buf.capacity()) {
        buf.shrink_to_fit();
        return keel::Ok(::hesk::path::PathBuf(ffi::OsString(static_cast<::alloc::Vec<u8>&&>(buf))));
      }
      // The target may have been cut short: grow (amortised) and read it again.
      buf.reserve(1);
    }
  });
}

}  // namespace hesk::sys::pal::unix::fs
