// hesk::env: the public environment, argument and directory operations over the platform layer.
#include "hesk/env.h"

#include "hesk/src/path/debug_with.h"
#include "keel/str/debug.h"

namespace hesk::env {

namespace {

// Unwraps the UTF-8 conversion: a failure panics with the bytes' Debug form at `loc`.
::alloc::String into_utf8(OsString&& s, const keel::panic::Location& loc) {
  // into_string consumes the string. On failure the error is the same OsString handed back, which
  // is what the panic message shows.
  keel::Result<::alloc::String, OsString> r = static_cast<OsString&&>(s).into_string();
  if (r.is_err()) keel::result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", r.error(), loc);
  return static_cast<::alloc::String&&>(r.value());
}

// Converts the key before the value, so if both are invalid the panic shows the key. An empty
// option passes through as None without any conversion.
Option<std::pair<::alloc::String, ::alloc::String>> pair_into_utf8(Option<std::pair<OsString, OsString>>&& kv,
                                                                  const keel::panic::Location& loc) {
  if (!kv) return keel::None;
  ::alloc::String k = into_utf8(static_cast<OsString&&>(kv->first), loc);
  ::alloc::String v = into_utf8(static_cast<OsString&&>(kv->second), loc);
  return std::pair<::alloc::String, ::alloc::String>(static_cast<::alloc::String&&>(k), static_cast<::alloc::String&&>(v));
}

// Name { inner: <value> }
template <class F>
keel::fmt::Result debug_inner(keel::fmt::Formatter& f, keel::Str name, const F& inner) {
  auto v = detail::debug_with(inner);
  return f.debug_struct_field1_finish(name, "inner", keel::fmt::debug_value(v));
}

// Text Debug form (an apostrophe stays as it is).
keel::fmt::Result debug_text(keel::fmt::Formatter& f, const OsString& s) {
  Option<keel::Str> text = s.as_os_str().to_str();
  // Bytes that are not UTF-8 fall back to the OS string form, so printing never panics on them,
  // whereas Vars::next does.
  if (!text) return s.fmt_debug(f);
  return keel::fmt::debug_str(*text, f);
}

}  // namespace

// ---- Variables ----

keel::fmt::Result VarError::fmt_display(keel::fmt::Formatter& f) const {
  // The stored value is used only for the other kind; here there is nothing to show.
  if (kind_ == Kind::NotPresent) return f.write_str("environment variable not found");
  if (f.write_str("environment variable was not valid unicode: ").is_err()) return keel::fmt::ERR;
  // The value is written in its Debug form because it is not valid UTF-8 and so cannot be written
  // as plain text.
  return value_.fmt_debug(f);
}

keel::fmt::Result VarError::fmt_debug(keel::fmt::Formatter& f) const {
  if (kind_ == Kind::NotPresent) return f.write_str("NotPresent");
  return f.debug_tuple_field1_finish("NotUnicode", keel::fmt::debug_value(value_));
}

Option<OsString> _var_os(OsStr key) { return os_imp::getenv(key); }

// Has three outcomes: unset gives NotPresent, a value that is not UTF-8 gives NotUnicode, and
// otherwise the text is returned. An empty but set variable is therefore Ok with an empty string
// if getenv reports it as present.
keel::Result<::alloc::String, VarError> _var(OsStr key) {
  Option<OsString> v = _var_os(key);
  if (!v) return keel::Err(VarError::not_present());
  keel::Result<::alloc::String, OsString> s = static_cast<OsString&&>(*v).into_string();
  // The error owns the original bytes, so the caller can still recover a value that could not be
  // converted.
  if (s.is_err()) return keel::Err(VarError::not_unicode(static_cast<OsString&&>(s.error())));
  return keel::Ok(static_cast<::alloc::String&&>(s.value()));
}

io::Result<Unit> set_var(OsStr key, OsStr value) { return os_imp::setenv(key, value); }
io::Result<Unit> remove_var(OsStr key) { return os_imp::unsetenv(key); }

VarsOs vars_os() { return VarsOs(os_imp::env()); }

keel::fmt::Result VarsOs::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "VarsOs", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

// The pair is taken from the iterator before it is converted. A name or value that is not UTF-8
// panics at loc; callers that must accept such data need vars_os instead.
Option<std::pair<::alloc::String, ::alloc::String>> Vars::next(const keel::panic::Location& loc) {
  return pair_into_utf8(inner_.next(), loc);
}
// Takes from the other end of the same iterator as next, with the same panic on invalid text.
Option<std::pair<::alloc::String, ::alloc::String>> Vars::next_back(const keel::panic::Location& loc) {
  return pair_into_utf8(inner_.next_back(), loc);
}

keel::fmt::Result Vars::fmt_debug(keel::fmt::Formatter& f) const {
  // The pairs of the snapshot that are left, as text.
  return debug_inner(f, "Vars", [this](keel::fmt::Formatter& g) {
    keel::fmt::DebugList list = g.debug_list();
    // Reads the remaining pairs without advancing the iterator, so printing a Vars does not change
    // what next returns. Pairs already taken are not listed.
    for (const auto& kv : inner_.remaining()) {
      auto k = detail::debug_with([&kv](keel::fmt::Formatter& x) { return debug_text(x, kv.first); });
      auto v = detail::debug_with([&kv](keel::fmt::Formatter& x) { return debug_text(x, kv.second); });
      // k and v are captured by reference and live until the end of this loop pass, so the entry
      // has to be formatted within it.
      auto pair = detail::debug_with([&](keel::fmt::Formatter& h) {
        return h.debug_tuple_field2_finish("", keel::fmt::debug_value(k), keel::fmt::debug_value(v));
      });
      list.entry(pair);
    }
    return list.finish();
  });
}

// ---- Arguments ----

ArgsOs args_os() { return ArgsOs(sys::pal::unix::args::args()); }

keel::fmt::Result ArgsOs::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "ArgsOs", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

// The argument is removed from inner_ before the conversion, so one that is not UTF-8 is already
// consumed when the panic at loc is raised. args_os yields the raw OsString instead.
Option<::alloc::String> Args::next(const keel::panic::Location& loc) {
  Option<OsString> s = inner_.next();
  if (!s) return keel::None;
  return into_utf8(static_cast<OsString&&>(*s), loc);
}
Option<::alloc::String> Args::next_back(const keel::panic::Location& loc) {
  Option<OsString> s = inner_.next_back();
  if (!s) return keel::None;
  return into_utf8(static_cast<OsString&&>(*s), loc);
}

keel::fmt::Result Args::fmt_debug(keel::fmt::Formatter& f) const {
  // as_inner is formatted rather than inner_ itself, so the wrapper held in inner_ does not add a
  // second struct level to the output.
  return debug_inner(f, "Args", [this](keel::fmt::Formatter& g) { return inner_.as_inner().fmt_debug(g); });
}

// ---- Lists and directories ----

keel::fmt::Result JoinPathsError::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "JoinPathsError", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

keel::Result<OsString, JoinPathsError> join_paths(keel::Slice<const OsStr> pieces) {
  keel::Result<OsString, os_imp::JoinPathsError> r = os_imp::join_paths(pieces);
  // Any platform error is replaced by a default-built JoinPathsError, so no detail from the
  // platform layer travels with it.
  if (r.is_err()) return keel::Err(JoinPathsError{});
  return keel::Ok(static_cast<OsString&&>(r.value()));
}

// These five only forward. The io::Result ones pass the platform error on unchanged, home_dir
// reports a missing directory as None, and temp_dir has no way to report failure.
io::Result<path::PathBuf> current_dir() { return os_imp::getcwd(); }
io::Result<Unit> set_current_dir(path::Path p) { return os_imp::chdir(p); }
Option<path::PathBuf> home_dir() { return os_imp::home_dir(); }
path::PathBuf temp_dir() { return os_imp::temp_dir(); }
io::Result<path::PathBuf> current_exe() { return os_imp::current_exe(); }

}  // namespace hesk::env

namespace hesk::sys::pal::unix::args {

keel::fmt::Result Args::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugList list = f.debug_list();
  // Lists only the arguments not yet taken from either end; ArgsOs and Args both print through
  // here.
  list.entries(remaining());
  return list.finish();
}

}  // namespace hesk::sys::pal::unix::args
