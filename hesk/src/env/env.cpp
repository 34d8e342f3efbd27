// hesk::env: the public environment, argument and directory operations over the platform layer.
#include "hesk/env.h"

#include "hesk/src/ffi/escape_debug.h"
#include "hesk/src/path/debug_forms.h"
#include "keel/panicking.h"

namespace hesk::env {

namespace {

// What unwrapping a failed UTF-8 conversion reports: the message and the bytes' Debug form.
[[noreturn]] HESK_COLD void not_utf8(const OsString& value, const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[] = {"called `Result::unwrap()` on an `Err` value: "};
  auto debug = [](const void* v, keel::fmt::Formatter* f) { return static_cast<const OsString*>(v)->fmt_debug(*f); };
  const keel::fmt::FormatArg args[] = {keel::fmt::FormatArg::from_value(&value, debug)};
  keel::fmt::Arguments a{PIECES, 1, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}

::alloc::String into_utf8(OsString&& s, const keel::panic::Location& loc) {
  keel::Result<::alloc::String, OsString> r = static_cast<OsString&&>(s).into_string();
  if (r.is_err()) not_utf8(r.error(), loc);
  return static_cast<::alloc::String&&>(r.value());
}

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
  detail::DebugStruct s(f, name);
  s.field("inner", inner);
  return s.finish();
}

// Text Debug form (an apostrophe stays as it is).
keel::fmt::Result debug_text(keel::fmt::Formatter& f, const OsString& s) {
  Option<keel::Str> text = s.as_os_str().to_str();
  if (!text) return s.fmt_debug(f);
  return ffi::detail::write_quoted_text(f, *text, false);
}

}  // namespace

// ---- Variables ----

keel::fmt::Result VarError::fmt_display(keel::fmt::Formatter& f) const {
  if (kind_ == Kind::NotPresent) return f.write_str("environment variable not found");
  if (f.write_str("environment variable was not valid unicode: ").is_err()) return keel::fmt::ERR;
  return value_.fmt_debug(f);
}

keel::fmt::Result VarError::fmt_debug(keel::fmt::Formatter& f) const {
  if (kind_ == Kind::NotPresent) return f.write_str("NotPresent");
  detail::DebugTuple t(f, "NotUnicode");
  t.field([this](keel::fmt::Formatter& g) { return value_.fmt_debug(g); });
  return t.finish();
}

Option<OsString> _var_os(OsStr key) { return os_imp::getenv(key); }

keel::Result<::alloc::String, VarError> _var(OsStr key) {
  Option<OsString> v = _var_os(key);
  if (!v) return keel::Err(VarError::not_present());
  keel::Result<::alloc::String, OsString> s = static_cast<OsString&&>(*v).into_string();
  if (s.is_err()) return keel::Err(VarError::not_unicode(static_cast<OsString&&>(s.error())));
  return keel::Ok(static_cast<::alloc::String&&>(s.value()));
}

io::Result<Unit> set_var(OsStr key, OsStr value) { return os_imp::setenv(key, value); }
io::Result<Unit> remove_var(OsStr key) { return os_imp::unsetenv(key); }

VarsOs vars_os() { return VarsOs(os_imp::env()); }

keel::fmt::Result VarsOs::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "VarsOs", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

Option<std::pair<::alloc::String, ::alloc::String>> Vars::next(const keel::panic::Location& loc) {
  return pair_into_utf8(inner_.next(), loc);
}
Option<std::pair<::alloc::String, ::alloc::String>> Vars::next_back(const keel::panic::Location& loc) {
  return pair_into_utf8(inner_.next_back(), loc);
}

keel::fmt::Result Vars::fmt_debug(keel::fmt::Formatter& f) const {
  // The pairs of the snapshot that are left, as text.
  return debug_inner(f, "Vars", [this](keel::fmt::Formatter& g) {
    detail::DebugList list(g);
    for (const auto& kv : inner_.remaining()) {
      list.entry([&kv](keel::fmt::Formatter& h) {
        detail::DebugTuple t(h, "");
        t.field([&kv](keel::fmt::Formatter& x) { return debug_text(x, kv.first); });
        t.field([&kv](keel::fmt::Formatter& x) { return debug_text(x, kv.second); });
        return t.finish();
      });
    }
    return list.finish();
  });
}

// ---- Arguments ----

ArgsOs args_os() { return ArgsOs(sys::pal::unix::args::args()); }

keel::fmt::Result ArgsOs::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "ArgsOs", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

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
  return debug_inner(f, "Args", [this](keel::fmt::Formatter& g) { return inner_.as_inner().fmt_debug(g); });
}

// ---- Lists and directories ----

keel::fmt::Result JoinPathsError::fmt_debug(keel::fmt::Formatter& f) const {
  return debug_inner(f, "JoinPathsError", [this](keel::fmt::Formatter& g) { return inner_.fmt_debug(g); });
}

keel::Result<OsString, JoinPathsError> join_paths(keel::Slice<const OsStr> pieces) {
  keel::Result<OsString, os_imp::JoinPathsError> r = os_imp::join_paths(pieces);
  if (r.is_err()) return keel::Err(JoinPathsError{});
  return keel::Ok(static_cast<OsString&&>(r.value()));
}

io::Result<path::PathBuf> current_dir() { return os_imp::getcwd(); }
io::Result<Unit> set_current_dir(path::Path p) { return os_imp::chdir(p); }
Option<path::PathBuf> home_dir() { return os_imp::home_dir(); }
path::PathBuf temp_dir() { return os_imp::temp_dir(); }
io::Result<path::PathBuf> current_exe() { return os_imp::current_exe(); }

}  // namespace hesk::env

namespace hesk::sys::pal::unix::args {

keel::fmt::Result Args::fmt_debug(keel::fmt::Formatter& f) const {
  ::hesk::detail::DebugList list(f);
  for (const ffi::OsString& s : remaining()) list.entry([&s](keel::fmt::Formatter& g) { return s.fmt_debug(g); });
  return list.finish();
}

}  // namespace hesk::sys::pal::unix::args
