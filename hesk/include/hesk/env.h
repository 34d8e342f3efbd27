// hesk::env: environment variables, program arguments, PATH-style lists and the well-known
// directories.
#pragma once

#include <initializer_list>
#include <utility>

#include "alloc/string.h"
#include "hesk/ffi/os_str.h"
#include "hesk/io/error.h"
#include "hesk/path.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/sys/pal/unix/os.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/iter.h"

namespace hesk::env {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using ffi::OsStr;
using ffi::OsString;
using keel::Option;
using keel::Unit;
using keel::usize;
namespace os_imp = sys::pal::unix::os;

// Why `var` found no text: the variable is unset, or its value (kept here) is not UTF-8.
class VarError {
 public:
  enum class Kind : keel::u8 { NotPresent, NotUnicode };

  static VarError not_present() { return VarError(Kind::NotPresent, OsString()); }
  static VarError not_unicode(OsString value) { return VarError(Kind::NotUnicode, static_cast<OsString&&>(value)); }
  VarError(VarError&&) noexcept = default;
  VarError& operator=(VarError&&) noexcept = default;

  Kind kind() const { return kind_; }
  // The raw value of a NotUnicode error.
  const OsString& value() const { return value_; }
  OsString into_value() && { return static_cast<OsString&&>(value_); }

  // "environment variable not found" / "environment variable was not valid unicode: " + value
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // NotPresent / NotUnicode("...")
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  VarError(Kind k, OsString v) : kind_(k), value_(static_cast<OsString&&>(v)) {}
  Kind kind_;
  OsString value_;
};

HESK_EXPORT Option<OsString> _var_os(OsStr key);
HESK_EXPORT keel::Result<::alloc::String, VarError> _var(OsStr key);
// The value; absent when unset or when the name contains a NUL byte.
inline Option<OsString> var_os(OsStr key) { return _var_os(key); }
inline keel::Result<::alloc::String, VarError> var(OsStr key) { return _var(key); }
// Changing the environment; a NUL byte in the name or the value is InvalidInput, a name the
// C library refuses (empty, containing '=') its Os error.
//
// Threads: these take the library's environment lock, so they are safe against every read
// the library makes (var, vars, home_dir, temp_dir, spawning a Command, the VORN_* settings).
// They are NOT safe against reads that bypass the lock in another thread: a plain getenv in
// the program, or one inside the C library (getaddrinfo, localtime, strerror and others read
// the environment) may see the environment array while the C library's setenv moves it. In a
// program with threads, change the environment before the first thread starts, or give a
// child its variables with Command::env instead.
HESK_EXPORT io::Result<Unit> set_var(OsStr key, OsStr value);
HESK_EXPORT io::Result<Unit> remove_var(OsStr key);

// The environment as it was when vars_os() was called.
class VarsOs {
 public:
  explicit VarsOs(os_imp::Env inner) : inner_(static_cast<os_imp::Env&&>(inner)) {}
  Option<std::pair<OsString, OsString>> next() { return inner_.next(); }
  Option<std::pair<OsString, OsString>> next_back() { return inner_.next_back(); }
  std::pair<usize, Option<usize>> size_hint() const { return inner_.size_hint(); }
  keel::Slice<const std::pair<OsString, OsString>> remaining() const { return inner_.remaining(); }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // VarsOs { inner: [...] }

 private:
  os_imp::Env inner_;
};

// The same, as UTF-8 text: a pair that is not UTF-8 panics when reached.
class Vars {
 public:
  explicit Vars(VarsOs inner) : inner_(static_cast<VarsOs&&>(inner)) {}
  HESK_EXPORT Option<std::pair<::alloc::String, ::alloc::String>> next(const keel::panic::Location& loc = HESK_CALLER);
  HESK_EXPORT Option<std::pair<::alloc::String, ::alloc::String>> next_back(const keel::panic::Location& loc = HESK_CALLER);
  std::pair<usize, Option<usize>> size_hint() const { return inner_.size_hint(); }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // Vars { inner: [...] }

 private:
  VarsOs inner_;
};

HESK_EXPORT VarsOs vars_os();
inline Vars vars() { return Vars(vars_os()); }

// The program's arguments as captured at start-up.
class ArgsOs {
 public:
  explicit ArgsOs(sys::pal::unix::args::Args inner) : inner_(static_cast<sys::pal::unix::args::Args&&>(inner)) {}
  Option<OsString> next() { return inner_.next(); }
  Option<OsString> next_back() { return inner_.next_back(); }
  usize len() const { return inner_.len(); }
  std::pair<usize, Option<usize>> size_hint() const { return inner_.size_hint(); }
  const sys::pal::unix::args::Args& as_inner() const { return inner_; }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // ArgsOs { inner: [...] }

 private:
  sys::pal::unix::args::Args inner_;
};

// The same, as UTF-8 text: an argument that is not UTF-8 panics when reached.
class Args {
 public:
  explicit Args(ArgsOs inner) : inner_(static_cast<ArgsOs&&>(inner)) {}
  HESK_EXPORT Option<::alloc::String> next(const keel::panic::Location& loc = HESK_CALLER);
  HESK_EXPORT Option<::alloc::String> next_back(const keel::panic::Location& loc = HESK_CALLER);
  usize len() const { return inner_.len(); }
  std::pair<usize, Option<usize>> size_hint() const { return inner_.size_hint(); }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;  // Args { inner: [...] }

 private:
  ArgsOs inner_;
};

HESK_EXPORT ArgsOs args_os();
inline Args args() { return Args(args_os()); }

using os_imp::SplitPaths;
// The pieces of a ':'-separated list, each as a path (empty pieces included).
inline SplitPaths split_paths(OsStr unparsed) { return os_imp::split_paths(unparsed); }

class JoinPathsError {
 public:
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return inner_.fmt_display(f); }
  // JoinPathsError { inner: JoinPathsError }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  os_imp::JoinPathsError inner_;
};
// The pieces joined with ':'; fails when a piece contains ':'.
HESK_EXPORT keel::Result<OsString, JoinPathsError> join_paths(keel::Slice<const OsStr> pieces);
inline keel::Result<OsString, JoinPathsError> join_paths(std::initializer_list<OsStr> pieces) {
  return join_paths(keel::Slice<const OsStr>(pieces.begin(), pieces.size()));
}

HESK_EXPORT io::Result<path::PathBuf> current_dir();
HESK_EXPORT io::Result<Unit> set_current_dir(path::Path p);
// HOME when set (even when empty), else the password database's entry for the user.
HESK_EXPORT Option<path::PathBuf> home_dir();
// TMPDIR when set, else "/tmp".
HESK_EXPORT path::PathBuf temp_dir();
HESK_EXPORT io::Result<path::PathBuf> current_exe();

}  // namespace hesk::env
