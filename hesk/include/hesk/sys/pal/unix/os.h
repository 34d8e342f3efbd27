// The platform part of the environment: variables under the environment lock, the working
// directory, the home, temporary and executable paths, PATH-style lists, the C library version.
#pragma once

#include <utility>

#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "hesk/io/error.h"
#include "hesk/path.h"
#include "hesk/sync/rwlock.h"
#include "keel/option.h"
#include "keel/iter.h"

namespace hesk::sys::pal::unix::os {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using ffi::OsStr;
using ffi::OsString;
using keel::Option;
using keel::Unit;
using keel::usize;

// The environment lock. Readers: getenv, snapshots, process spawning. Writers: setenv and
// unsetenv. A writer that panics poisons it; readers ignore the poison.
HESK_EXPORT extern ::hesk::sync::RwLock<Unit> ENV_LOCK;
// A read guard on the environment lock, poisoned or not.
HESK_EXPORT ::hesk::sync::RwLockReadGuard<Unit> env_read_lock();

// The value of `key`; absent when unset or when the key contains a NUL byte.
HESK_EXPORT Option<OsString> getenv(OsStr key);
// Interior NUL in either: "file name contained an unexpected NUL byte"; otherwise the C
// library's failure (EINVAL for an empty key or one with '=') as an Os error.
HESK_EXPORT io::Result<Unit> setenv(OsStr key, OsStr value);
HESK_EXPORT io::Result<Unit> unsetenv(OsStr key);

// A copy of the whole environment: (name, value) pairs in the order of `environ`.
class Env {
 public:
  explicit Env(::alloc::Vec<std::pair<OsString, OsString>>&& items)
      : items_(static_cast<::alloc::Vec<std::pair<OsString, OsString>>&&>(items)), front_(0), back_(items_.len()) {}
  Env(Env&&) noexcept = default;

  Option<std::pair<OsString, OsString>> next() {
    if (front_ == back_) return keel::None;
    return static_cast<std::pair<OsString, OsString>&&>(items_[front_++]);
  }
  Option<std::pair<OsString, OsString>> next_back() {
    if (front_ == back_) return keel::None;
    return static_cast<std::pair<OsString, OsString>&&>(items_[--back_]);
  }
  usize len() const { return back_ - front_; }
  std::pair<usize, Option<usize>> size_hint() const { return {len(), Option<usize>(len())}; }
  keel::Slice<const std::pair<OsString, OsString>> remaining() const {
    return keel::Slice<const std::pair<OsString, OsString>>(items_.data() + front_, len());
  }
  // [("NAME", "value"), ...] in OS-string debug form.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  ::alloc::Vec<std::pair<OsString, OsString>> items_;
  usize front_;
  usize back_;
};

// The snapshot, taken under the read lock. Entries shorter than 2 bytes or without '=' after
// their first byte are skipped; a name may begin with '='.
HESK_EXPORT Env env();

// The pieces of a byte string between ':' separators, from either end.
class SplitPaths {
 public:
  explicit SplitPaths(keel::Bytes b) : rest_(b), finished_(false) {}
  HESK_EXPORT Option<::hesk::path::PathBuf> next();
  HESK_EXPORT Option<::hesk::path::PathBuf> next_back();
  // SplitPaths { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  keel::Bytes rest_;
  bool finished_;
};
inline SplitPaths split_paths(OsStr unparsed) { return SplitPaths(unparsed.bytes); }

// "path segment contains separator `:`"
struct JoinPathsError {
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};
// The pieces joined with ':'; a piece containing ':' is an error.
HESK_EXPORT keel::Result<OsString, JoinPathsError> join_paths(keel::Slice<const OsStr> pieces);

HESK_EXPORT io::Result<::hesk::path::PathBuf> getcwd();
HESK_EXPORT io::Result<Unit> chdir(::hesk::path::Path p);
HESK_EXPORT Option<::hesk::path::PathBuf> home_dir();
HESK_EXPORT ::hesk::path::PathBuf temp_dir();
HESK_EXPORT io::Result<::hesk::path::PathBuf> current_exe();
// (major, minor) of the running C library, from its version text.
HESK_EXPORT Option<std::pair<usize, usize>> glibc_version();
// The parsing step of glibc_version, for any version text.
HESK_EXPORT Option<std::pair<usize, usize>> parse_glibc_version(keel::Str version);
// The calling thread's errno.
HESK_EXPORT int errno_value();

}  // namespace hesk::sys::pal::unix::os
