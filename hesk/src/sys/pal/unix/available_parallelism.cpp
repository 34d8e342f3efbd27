// available_parallelism: the control group's CPU quota (cgroup v2 or v1), the affinity mask
// and the online processors. Every failure while reading control-group data leaves the quota
// unknown; only the processor count can produce an error.
#include "hesk/thread/available_parallelism.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "keel/num/parse.h"
#include "keel/str/converts.h"

namespace hesk::sys::pal::unix::thread {

namespace {

using ::hesk::ffi::OsStr;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;
using keel::Bytes;
using keel::Str;
using keel::u64;
using keel::u8;
using keel::usize;
using parallelism_detail::UNKNOWN;

const io::SimpleMessage UNKNOWN_HARDWARE_THREADS{"The number of hardware threads is not known for the target platform",
                                                 io::ErrorKind::NotFound};

constexpr usize PATH_BUF = 128;
constexpr usize MOUNTINFO_BUF = 8192;
constexpr usize MOUNTINFO_LINE = 256;

// What /proc/self/cgroup says: no usable line, cgroup version 1 or version 2.
enum class Version { None, V1, V2 };

usize min(usize a, usize b) { return a < b ? a : b; }

// The control files hold ASCII; surrounding white space is the kernel's padding and line end.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
Str trim(Str s) {
  usize b = 0, e = s.len;
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.sub(b, e);
}

// The first piece of `s` before `sep` and the rest after it; none without a separator.
bool split_once(Str s, char sep, Str& head, Str& tail) {
  for (usize i = 0; i < s.len; ++i) {
    if (s[i] == sep) {
      head = s.to(i);
      tail = s.from(i + 1);
      return true;
    }
  }
  return false;
}

// Whether one of the `sep`-separated items of `list` is exactly `item`.
bool has_item(Str list, char sep, Str item) {
  usize start = 0;
  for (usize i = 0; i <= list.len; ++i) {
    if (i == list.len || list[i] == sep) {
      if (list.sub(start, i) == item) return true;
      start = i + 1;
    }
  }
  return false;
}

// `root` with the absolute path `abs` appended: the file that stands for `abs`.
PathBuf under(Path root, Str abs) {
  PathBuf p = PathBuf::with_capacity(PATH_BUF);
  p.as_mut_os_string().push(root.as_os_str());
  usize n = p.as_bytes().len;
  // A root given with a trailing separator must not double it.
  if (n > 0 && p.as_bytes()[n - 1] == '/') p.as_mut_os_string().truncate(n - 1);
  p.as_mut_os_string().push(OsStr(abs));
  return p;
}

bool exists(Path p) {
  io::Result<bool> r = ::hesk::fs::exists(p);
  return r.is_ok() && r.value();
}

// Reads the whole of a small control file into `buf` with one open, one read and one close:
// procfs and cgroupfs hand over everything that fits in one read, so a read that leaves room
// has reached the end. None when the file cannot be read or does not fit; `too_large` tells
// the second case.
keel::Option<usize> read_small(Path path, char* buf, usize cap, bool* too_large = nullptr) {
  char c_path[PATH_MAX];
  Bytes p = path.as_os_str().as_bytes();
  if (p.len >= sizeof c_path) return keel::None;
  __builtin_memcpy(c_path, p.ptr, p.len);
  c_path[p.len] = 0;
  int fd;
  do fd = ::open(c_path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return keel::None;
  ssize_t n;
  do n = ::read(fd, buf, cap);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return keel::None;
  if (usize(n) >= cap) {
    if (too_large) *too_large = true;
    return keel::None;
  }
  return usize(n);
}

// A small control file as text; None when unreadable or not UTF-8.
keel::Option<Str> read_small_text(Path path, char* buf, usize cap) {
  keel::Option<usize> n = read_small(path, buf, cap);
  if (n.is_none()) return keel::None;
  auto text = keel::str::from_utf8(Bytes(reinterpret_cast<const u8*>(buf), *n));
  if (text.is_err()) return keel::None;
  return text.value();
}

keel::Option<u64> parse_u64(Str s) {
  auto r = keel::num::parse<u64>(s);
  if (r.is_err()) return keel::None;
  return r.value();
}

// The control files below hold one number or two; this is ample for them.
constexpr usize CONTROL_FILE_BUF = 128;

// One number file of cgroup v1, read with `name` joined onto `path`; `path` is restored.
keel::Option<u64> read_number(PathBuf& path, Str name) {
  char buf[CONTROL_FILE_BUF];
  path.push(Path(name));
  keel::Option<Str> text = read_small_text(path.as_path(), buf, sizeof buf);
  path.pop();
  if (text.is_none()) return keel::None;
  return parse_u64(trim(*text));
}

usize quota_v2(Path root, Path group) {
  PathBuf mount = under(root, "/sys/fs/cgroup");
  PathBuf path = mount.as_path().join(group);
  path.push(Path("cgroup.controllers"));
  if (!exists(path.as_path())) return UNKNOWN;
  path.pop();
  usize quota = UNKNOWN;
  while (path.as_path().starts_with(mount.as_path())) {
    path.push(Path("cpu.max"));
    char buf[CONTROL_FILE_BUF];
    if (keel::Option<Str> read = read_small_text(path.as_path(), buf, sizeof buf)) {
      Str text = *read;
      Str line = text, rest;
      (void)split_once(text, '\n', line, rest);
      Str limit, period;
      if (split_once(line, ' ', limit, period)) {
        keel::Option<u64> l = parse_u64(limit), p = parse_u64(period);
        // "max" does not parse: no limit at this level.
        if (l.is_some() && p.is_some() && *p > 0) quota = min(quota, usize(*l / *p));
      }
    }
    path.pop();
    path.pop();
  }
  return quota;
}

// The cpu controller's mount in the mount table, and `group` relative to the mounted root.
keel::Option<std::pair<PathBuf, PathBuf>> find_mountpoint(Path root, Path group) {
  io::Result<::hesk::fs::File> f = ::hesk::fs::File::open(under(root, "/proc/self/mountinfo").as_path());
  if (f.is_err()) return keel::None;
  io::BufReader<::hesk::fs::File> reader(MOUNTINFO_BUF, std::move(f.value()));
  alloc::String line = alloc::String::with_capacity(MOUNTINFO_LINE);
  for (;;) {
    line.clear();
    io::Result<usize> n = reader.read_line(line);
    if (n.is_err() || n.value() == 0) return keel::None;
    Str fields[64];
    usize count = 0;
    Str text = trim(line.as_str());
    usize start = 0;
    for (usize i = 0; i <= text.len; ++i) {
      if (i == text.len || text[i] == ' ') {
        // Lines with more fields than this keep their last ones in the final slot's place.
        if (count < 64) fields[count++] = text.sub(start, i);
        else fields[63] = text.sub(start, i);
        start = i + 1;
      }
    }
    // The mounted root and mount point come fourth and fifth; after the optional fields and
    // the "-" separator: the type, the source and the super options (the last field).
    if (count < 8) return keel::None;
    Str sub_path = fields[3];
    Str mount_point = fields[4];
    Str options = fields[count - 1];
    Str fs_type = fields[count - 3];
    if (!(fs_type == "cgroup") || !has_item(options, ',', "cpu")) continue;
    if (sub_path.len == 0 || sub_path[0] != '/') return keel::None;
    Path sub(sub_path.from(1));
    if (!group.starts_with(sub)) continue;
    Path rel = group.strip_prefix(sub).value();
    return std::pair<PathBuf, PathBuf>(under(root, mount_point), rel.to_path_buf());
  }
}

usize quota_v1(Path root, Path group) {
  usize quota = UNKNOWN;
  for (int candidate = 0; candidate < 3; ++candidate) {
    PathBuf mount, group_path;
    if (candidate < 2) {
      mount = under(root, candidate == 0 ? Str("/sys/fs/cgroup/cpu") : Str("/sys/fs/cgroup/cpu,cpuacct"));
      group_path = group.to_path_buf();
    } else {
      auto found = find_mountpoint(root, group);
      if (found.is_none()) break;
      mount = std::move(found->first);
      group_path = std::move(found->second);
    }
    PathBuf path = mount.as_path().join(group_path.as_path());
    if (!exists(path.as_path())) continue;
    while (path.as_path().starts_with(mount.as_path())) {
      keel::Option<u64> limit = read_number(path, "cpu.cfs_quota_us");
      // Without a limit (an unlimited quota reads -1) the period changes nothing.
      keel::Option<u64> period = limit.is_some() ? read_number(path, "cpu.cfs_period_us") : keel::None;
      if (limit.is_some() && period.is_some() && *period > 0) quota = min(quota, usize(*limit / *period));
      path.pop();
    }
    break;
  }
  return quota;
}

}  // namespace

namespace parallelism_detail {

usize quota(Path root) {
  // The membership list is a line per hierarchy: a few hundred bytes. A longer one is read
  // into memory of its own.
  char small[2048];
  PathBuf file = under(root, "/proc/self/cgroup");
  alloc::Vec<u8> contents;
  Bytes all;
  bool too_large = false;
  if (keel::Option<usize> n = read_small(file.as_path(), small, sizeof small, &too_large)) {
    all = Bytes(reinterpret_cast<const u8*>(small), *n);
  } else if (!too_large) {
    return UNKNOWN;
  } else {
    io::Result<alloc::Vec<u8>> read = ::hesk::fs::read(file.as_path());
    if (read.is_err()) return UNKNOWN;
    contents = std::move(read.value());
    all = contents.as_slice();
  }
  Version version = Version::None;
  Bytes group_path;
  usize start = 0;
  for (usize i = 0; i <= all.len; ++i) {
    if (i < all.len && all[i] != '\n') continue;
    Bytes line(all.ptr + start, i - start);
    start = i + 1;
    // hierarchy-id:controller-list:path; the path may itself hold ':'.
    usize c1 = line.len, c2 = line.len;
    for (usize j = 0; j < line.len; ++j) {
      if (line[j] != ':') continue;
      if (c1 == line.len) {
        c1 = j;
      } else {
        c2 = j;
        break;
      }
    }
    if (c2 == line.len) continue;  // fewer than three fields
    Bytes controllers(line.ptr + c1 + 1, c2 - c1 - 1);
    Bytes path(line.ptr + c2 + 1, line.len - c2 - 1);
    if (controllers.len == 0) {
      // The unified hierarchy; an explicit cpu controller found earlier stays.
      if (version == Version::None) {
        version = Version::V2;
        group_path = path;
      }
    } else {
      auto text = keel::str::from_utf8(controllers);
      if (text.is_ok() && has_item(text.value(), ',', "cpu")) {
        version = Version::V1;
        group_path = path;
      }
    }
  }
  if (version == Version::None || group_path.len == 0) return UNKNOWN;
  // The kernel writes the group with a leading '/'.
  Path group(OsStr(Bytes(group_path.ptr + 1, group_path.len - 1)));
  return version == Version::V1 ? quota_v1(root, group) : quota_v2(root, group);
}

io::Result<keel::num::NonZero<usize>> combine(usize quota, usize affinity, io::Result<long> online) {
  if (quota == 0) quota = 1;
  if (affinity > 0) return keel::Ok(keel::num::NonZero<usize>::new_unchecked(min(affinity, quota)));
  if (online.is_err()) return keel::Err(std::move(online.error()));
  long n = online.value();
  if (n <= 0) return keel::Err(io::Error::from_static(&UNKNOWN_HARDWARE_THREADS));
  return keel::Ok(keel::num::NonZero<usize>::new_unchecked(min(usize(n), quota)));
}

}  // namespace parallelism_detail

io::Result<keel::num::NonZero<usize>> available_parallelism() {
  usize quota = parallelism_detail::quota(Path(""));
  // A 1,024-bit set: CPUs numbered beyond it are not counted.
  static_assert(sizeof(cpu_set_t) == 128);
  cpu_set_t set;
  CPU_ZERO(&set);
  usize affinity = 0;
  // Old kernels may report success with an empty mask: that count falls through to sysconf.
  if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = usize(CPU_COUNT(&set));
  if (affinity > 0) return parallelism_detail::combine(quota, affinity, keel::Ok(0L));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n == -1) return parallelism_detail::combine(quota, 0, keel::Err(io::Error::last_os_error()));
  return parallelism_detail::combine(quota, 0, keel::Ok(n));
}

}  // namespace hesk::sys::pal::unix::thread
