// The environment through the C library under one lock, the working directory, the home,
// temporary and executable paths, PATH-style lists and the C library's version.
#include "hesk/sys/pal/unix/os.h"

#include <errno.h>
#include <gnu/libc-version.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hesk/src/path/debug_with.h"
#include "hesk/sys/common/small_c_string.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "hesk/sys/pal/unix/fs.h"
#include "keel/num/int_parse.h"
#include "keel/slice/memchr.h"
#include "keel/str/search.h"

// Wraps process-wide state of the C library (environment, working directory, password record,
// version string) in owned strings and Results. Readers and writers of the environment meet at
// ENV_LOCK: getenv and env copy text out under the read lock, while setenv and unsetenv change it
// under the write lock. Code elsewhere that reads environ directly takes the same lock through
// env_read_lock. Directory lookups build on getenv, with the password database or a fixed path as
// the fallback. The list functions split and join on ':' bytes with no quoting or escaping.
extern "C" char** environ;

namespace hesk::sys::pal::unix::os {

using common::small_c_string::with_c_string;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;
using keel::u8;

// Guards the C library's environment, not a value of its own, so it protects just the code that
// takes it. A direct call to ::setenv elsewhere would bypass it.
constinit ::hesk::sync::RwLock<Unit> ENV_LOCK;

::hesk::sync::RwLockReadGuard<Unit> env_read_lock() {
  // A poisoned lock still yields its guard. The lock holds no data that a panic could leave half
  // changed, so readers carry on.
  auto r = ENV_LOCK.read();
  if (r.is_ok()) return static_cast<::hesk::sync::RwLockReadGuard<Unit>&&>(r.value());
  return static_cast<::hesk::sync::PoisonError<::hesk::sync::RwLockReadGuard<Unit>>&&>(r.error()).into_inner();
}

namespace {

OsString copy_c_string(const char* s) {
  return OsString::from(OsStr(keel::Bytes(reinterpret_cast<const u8*>(s), strlen(s))));
}

// Holds the write lock for the duration of a change, poisoned or not (the poison is recorded
// for a panic that starts while it is held).
template <class F>
auto with_env_write_lock(F&& f) {
  auto r = ENV_LOCK.write();
  if (r.is_ok()) {
    // The guard has to be a named local: it then lives until f has returned. A discarded temporary
    // would release the lock before f ran.
    auto guard = static_cast<::hesk::sync::RwLockWriteGuard<Unit>&&>(r.value());
    return f();
  }
  auto guard = static_cast<::hesk::sync::PoisonError<::hesk::sync::RwLockWriteGuard<Unit>>&&>(r.error()).into_inner();
  return f();
}

}  // namespace

Option<OsString> getenv(OsStr key) {
  // A key that cannot become a C string gives an error here, which ends up as None, the same
  // answer as for an unset variable.
  io::Result<Option<OsString>> r = with_c_string(key.bytes, [](const char* k) -> io::Result<Option<OsString>> {
    // The guard covers the copy as well as the lookup, because v points into environment storage
    // that a later setenv may replace or free.
    auto guard = env_read_lock();
    const char* v = ::getenv(k);
    if (!v) return keel::Ok(Option<OsString>());
    return keel::Ok(Option<OsString>(copy_c_string(v)));
  });
  if (r.is_err()) return keel::None;
  return static_cast<Option<OsString>&&>(r.value());
}

io::Result<Unit> setenv(OsStr key, OsStr value) {
  // Both strings are converted before the lock is taken, so a failed conversion changes nothing
  // and the write lock is held just for the C call.
  return with_c_string(key.bytes, [value](const char* k) -> io::Result<Unit> {
    return with_c_string(value.bytes, [k](const char* v) -> io::Result<Unit> {
      return with_env_write_lock([&]() -> io::Result<Unit> {
        // The last argument 1 makes an existing value get replaced; with 0 the call would succeed
        // and leave the old value.
        HESK_TRY(check_syscall(::setenv(k, v, 1)));
        return keel::Ok();
      });
    });
  });
}

io::Result<Unit> unsetenv(OsStr key) {
  return with_c_string(key.bytes, [](const char* k) -> io::Result<Unit> {
    return with_env_write_lock([&]() -> io::Result<Unit> {
      HESK_TRY(check_syscall(::unsetenv(k)));
      return keel::Ok();
    });
  });
}

Env env() {
  ::alloc::Vec<std::pair<OsString, OsString>> items;
  // Held over the whole walk: a concurrent setenv could move the array or free the strings being
  // copied. The returned Env owns copies, so it needs no lock afterwards.
  auto guard = env_read_lock();
  char** entries = environ;
  if (entries) {
    for (; *entries; ++entries) {
      const u8* e = reinterpret_cast<const u8*>(*entries);
      usize n = strlen(*entries);
      // An entry needs at least a name byte and '='. The check also keeps n - 1 below from
      // wrapping round when n is 0.
      if (n < 2) continue;
      // Search from the second byte: a name may begin with '='.
      Option<usize> eq = keel::slice::memchr::memchr('=', keel::Bytes(e + 1, n - 1));
      if (!eq) continue;
      // eq counts from the second byte, so adding 1 gives the offset from e. For "A=b", eq is 0
      // and p is 1: name "A", value "b". For "=C=x", eq is 1 and p is 2: name "=C", value "x".
      usize p = *eq + 1;
      items.push(std::pair<OsString, OsString>(OsString::from(OsStr(keel::Bytes(e, p))),
                                               OsString::from(OsStr(keel::Bytes(e + p + 1, n - p - 1)))));
    }
  }
  return Env(static_cast<::alloc::Vec<std::pair<OsString, OsString>>&&>(items));
}

keel::fmt::Result Env::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugList list = f.debug_list();
  for (const auto& kv : remaining()) {
    auto pair = ::hesk::detail::debug_with([&kv](keel::fmt::Formatter& g) {
      return g.debug_tuple_field2_finish("", keel::fmt::debug_value(kv.first), keel::fmt::debug_value(kv.second));
    });
    list.entry(pair);
  }
  return list.finish();
}

// ---- PATH-style lists ----

Option<PathBuf> SplitPaths::next() {
  // finished_ is needed because an empty rest_ is still one piece. "a:" gives "a" and then "", and
  // an empty list gives one empty path.
  if (finished_) return keel::None;
  Option<usize> sep = keel::slice::memchr::memchr(':', rest_);
  if (!sep) {
    finished_ = true;
    return PathBuf::from(Path(OsStr(rest_)));
  }
  PathBuf piece = PathBuf::from(Path(OsStr(rest_.to(*sep))));
  rest_ = rest_.from(*sep + 1);
  return piece;
}

Option<PathBuf> SplitPaths::next_back() {
  if (finished_) return keel::None;
  // Takes the last piece by searching from the right and cuts rest_ at that separator. rest_ and
  // finished_ are shared with next(), so mixed calls from both ends do not yield a piece twice.
  Option<usize> sep = keel::slice::memchr::memrchr(':', rest_);
  if (!sep) {
    finished_ = true;
    return PathBuf::from(Path(OsStr(rest_)));
  }
  PathBuf piece = PathBuf::from(Path(OsStr(rest_.from(*sep + 1))));
  rest_ = rest_.to(*sep);
  return piece;
}

keel::fmt::Result SplitPaths::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("SplitPaths").finish_non_exhaustive();
}

keel::fmt::Result JoinPathsError::fmt_display(keel::fmt::Formatter& f) const {
  return f.write_str("path segment contains separator `:`");
}
keel::fmt::Result JoinPathsError::fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("JoinPathsError"); }

keel::Result<OsString, JoinPathsError> join_paths(keel::Slice<const OsStr> pieces) {
  OsString joined;
  for (usize i = 0; i < pieces.len; ++i) {
    keel::Bytes b = pieces[i].bytes;
    if (i > 0) joined.push(OsStr(":"));
    // There is no escape for ':' in such a list, so a piece holding one would split into two
    // later. The partly built string is dropped on this return.
    if (keel::slice::memchr::memchr(':', b)) return keel::Err(JoinPathsError{});
    joined.push(pieces[i]);
  }
  return keel::Ok(static_cast<OsString&&>(joined));
}

// ---- Directories ----

io::Result<PathBuf> getcwd() {
  constexpr usize INITIAL = 512;
  auto buf = ::alloc::Vec<u8>::with_capacity(INITIAL);
  for (;;) {
    // On success the C library has written a terminated string, so strlen finds the real length
    // and the spare capacity can be given back.
    if (::getcwd(reinterpret_cast<char*>(buf.data()), buf.capacity()) != nullptr) {
      buf.set_len(strlen(reinterpret_cast<const char*>(buf.data())));
      buf.shrink_to_fit();
      return keel::Ok(PathBuf(OsString(static_cast<::alloc::Vec<u8>&&>(buf))));
    }
    // errno is saved at once, before another call can change it. ERANGE means the buffer was too
    // small; other codes end the loop.
    int code = errno;
    if (code != ERANGE) return keel::Err(io::Error::from_raw_os_error(code));
    // Grow by the vector's amortised rule: ask for one byte more than the capacity.
    buf.set_len(buf.capacity());
    // With the length set to the full capacity, one more byte cannot fit, so this forces a larger
    // buffer. Without the set_len, reserve(1) would find room and the loop would retry at the same
    // size.
    buf.reserve(1);
  }
}

io::Result<Unit> chdir(Path p) {
  return with_c_string(p.as_bytes(), [](const char* c) -> io::Result<Unit> {
    if (::chdir(c) != 0) return keel::Err(io::Error::last_os_error());
    return keel::Ok();
  });
}

namespace {

// The password database's home directory for the real user. The buffer starts at the size
// the C library suggests and grows while the entry does not fit.
Option<OsString> home_from_passwd() {
  constexpr usize FALLBACK_SIZE = 512;
  constexpr usize MAX_SIZE = usize(1) << 20;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  usize size = suggested < 0 ? FALLBACK_SIZE : usize(suggested);
  for (;;) {
    auto buf = ::alloc::Vec<u8>::with_capacity(size);
    struct passwd record;
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &record, reinterpret_cast<char*>(buf.data()), buf.capacity(), &result);
    // pw_dir points into buf, so the text is copied before buf goes out of scope. A zero rc with a
    // null result means the user has no entry, which falls through to None.
    if (rc == 0 && result) return copy_c_string(result->pw_dir);
    // The limit is tested after the attempt, so a buffer of 1 MiB is still tried. Starting from
    // 512, the sizes run 512, 1024 and so on up to 1048576.
    if (rc != ERANGE || size >= MAX_SIZE) return keel::None;
    size *= 2;
  }
}

const io::SimpleMessage NO_PROC_SELF_EXE{"no /proc/self/exe available. Is /proc mounted?",
                                         io::ErrorKind::Uncategorized};

}  // namespace

Option<PathBuf> home_dir() {
  // HOME wins whenever it is set, even to an empty string, which gives an empty path. The password
  // database is asked just when HOME is absent.
  if (Option<OsString> home = getenv(OsStr("HOME"))) return PathBuf(static_cast<OsString&&>(*home));
  if (Option<OsString> home = home_from_passwd()) return PathBuf(static_cast<OsString&&>(*home));
  return keel::None;
}

PathBuf temp_dir() {
  if (Option<OsString> dir = getenv(OsStr("TMPDIR"))) return PathBuf(static_cast<OsString&&>(*dir));
  return PathBuf::from(Path("/tmp"));
}

io::Result<PathBuf> current_exe() {
  io::Result<PathBuf> r = fs::readlink(Path("/proc/self/exe"));
  // A missing link is reported as a missing /proc, which is more useful than a bare "not found".
  // Other errors pass through unchanged.
  if (r.is_err() && r.error().kind() == io::ErrorKind::NotFound)
    return keel::Err(io::Error::from_static(&NO_PROC_SELF_EXE));
  return r;
}

// ---- The C library ----

Option<std::pair<usize, usize>> parse_glibc_version(keel::Str version) {
  auto pieces = keel::str::split(version, '.');
  // Pieces after the second are ignored: "2.31" and "2.31.1" both give (2, 31). "2" has no minor
  // piece and gives None, as does a piece that does not parse as a decimal number.
  Option<keel::Str> major = pieces.next();
  Option<keel::Str> minor = pieces.next();
  if (!major || !minor) return keel::None;
  auto a = keel::num::from_str_radix<usize>(*major, 10);
  auto b = keel::num::from_str_radix<usize>(*minor, 10);
  if (a.is_err() || b.is_err()) return keel::None;
  return std::pair<usize, usize>(a.value(), b.value());
}

Option<std::pair<usize, usize>> glibc_version() {
  const char* text = ::gnu_get_libc_version();
  OsStr bytes(keel::Bytes(reinterpret_cast<const u8*>(text), strlen(text)));
  Option<keel::Str> s = bytes.to_str();
  if (!s) return keel::None;
  return parse_glibc_version(*s);
}

int errno_value() { return errno; }

}  // namespace hesk::sys::pal::unix::os
