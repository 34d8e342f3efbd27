// Every kind of text is taken wherever the library takes text: program and arguments of a
// command, environment keys and values, paths, and formatting.
#include <string>
#include <string_view>

#include "hesk/prelude.h"

template <class T>
void takes_text(const T& t) {
  hesk::process::Command cmd(t);
  cmd.arg(t).args({t, t}).env(t, t).current_dir(t);
  (void)hesk::env::var(t);
  (void)hesk::env::var_os(t);
  (void)hesk::env::set_var(t, t);
  (void)hesk::fs::metadata(t);
  (void)hesk::path::Path(t).join(t);
  hesk::path::PathBuf p = hesk::path::PathBuf::from(t);
  p.push(t);
}

template <class T>
void prints(const T& t) {
  takes_text(t);
  (void)alloc::format<"{} {:?}">(t, t);
}

void all(const char* c, char* m, std::string s, std::string_view v, keel::Str k, const alloc::String& o,
         const alloc::borrow::CowStr& w, hesk::ffi::OsStr os, const hesk::ffi::OsString& oss, hesk::path::Path pa,
         const hesk::path::PathBuf& pb) {
  prints(c);
  prints(m);
  prints(s);
  prints(v);
  prints(k);
  prints(o);
  prints(w);
  takes_text(os);
  takes_text(oss);
  takes_text(pa);
  takes_text(pb);
  prints("literal");
  hesk::process::Command cmd("prog");
  cmd.args(hesk::env::args());
}
