// Arguments and environment values that are not UTF-8: kept byte for byte by the OS-string
// forms, reported (var) or a panic (the text iterators) by the UTF-8 forms.
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "hesk/env.h"
#include "hesk/main.h"

namespace {

// Prints arguments, one environment variable or the home directory in the form chosen by the first
// argument, so that the handling of raw bytes shows in the output. StringSink appends formatted
// text to a std::string, and debug_of and display_of run a Formatter over it to get printable
// text. A missing or unknown mode prints nothing and exits with 0.
struct StringSink {
  static keel::fmt::Result write_str(void* o, const char* p, size_t n) {
    static_cast<std::string*>(o)->append(p, n);
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void* o, keel::u32 c) { return keel::fmt::default_write_char(o, &VTABLE, c); }
  static constexpr keel::fmt::WriteVTable VTABLE{nullptr, 0, 1, &write_str, &write_char, nullptr};
};

std::string debug_of(const hesk::ffi::OsString& s) {
  std::string out;
  keel::fmt::Formatter f(&out, &StringSink::VTABLE);
  (void)s.fmt_debug(f);
  return out;
}

template <class T>
std::string display_of(const T& v) {
  std::string out;
  keel::fmt::Formatter f(&out, &StringSink::VTABLE);
  (void)v.fmt_display(f);
  return out;
}

int run() {
  hesk::env::ArgsOs raw = hesk::env::args_os();
  raw.next();  // the program
  auto mode = raw.next();
  std::string m = mode ? std::string(reinterpret_cast<const char*>(mode->as_bytes().ptr), mode->len()) : "";
  if (m == "args_os") {
    while (auto a = raw.next()) printf("%s %zu\n", debug_of(*a).c_str(), a->len());
  } else if (m == "args") {
    // A second iterator with its own position: what was taken from raw does not advance it, so the
    // program and the mode are skipped again.
    hesk::env::Args text = hesk::env::args();
    text.next();  // the program
    text.next();  // the mode
    while (auto a = text.next()) printf("%.*s\n", int(a->len()), a->as_str().ptr);
  } else if (m == "var") {
    // The same variable is read in both forms: var yields an error for bytes that are not UTF-8,
    // while var_os still gives the value and its byte length.
    auto v = hesk::env::var(hesk::ffi::OsStr("HESK_RAW"));
    printf("%s\n", v.is_ok() ? "ok" : display_of(v.error()).c_str());
    auto b = hesk::env::var_os(hesk::ffi::OsStr("HESK_RAW"));
    printf("%s %zu\n", b ? debug_of(*b).c_str() : "absent", b ? b->len() : 0);
  } else if (m == "vars") {
    hesk::env::Vars vars = hesk::env::vars();
    // The empty body is enough, since next() itself panics on an entry that is not UTF-8; the line
    // below is reached only if none did.
    while (vars.next()) {
    }
    printf("no panic\n");
  } else if (m == "home") {
    auto h = hesk::env::home_dir();
    if (!h) {
      printf("absent\n");
    } else {
      const passwd* pw = getpwuid(getuid());
      // Compared before the path is moved out of h in the printf below.
      bool from_db = pw && h->as_os_str() == hesk::ffi::OsStr(keel::Str::from_cstr(pw->pw_dir));
      printf("%s%s\n", debug_of(static_cast<hesk::path::PathBuf&&>(*h).into_os_string()).c_str(),
             from_db ? " (password database)" : "");
    }
  }
  return 0;
}

}  // namespace

HESK_MAIN(run)
