// Printing and reporting helpers for the I/O programs.
#pragma once

#include <unistd.h>

#include <cstring>

#include "hesk/io/print.h"
#include "hesk/io/stdio.h"
#include "hesk/sys/pal/unix/args.h"

namespace prog {

inline void print(keel::Str s) { hesk::print<"{}">(s); }
inline void eprint(keel::Str s) { hesk::eprint<"{}">(s); }
// before, n, after
inline void print_num(keel::Str before, keel::usize n, keel::Str after) { hesk::print<"{}{}{}">(before, n, after); }

// Whether argument i (0 is the program) equals s.
inline bool arg_is(keel::usize i, const char* s) {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() <= i) return false;
  keel::Bytes a = args.remaining()[i].as_bytes();
  return a.len == std::strlen(s) && std::memcmp(a.ptr, s, a.len) == 0;
}

// Writes straight to a descriptor, around every buffer.
inline void raw(int fd, const char* s) { (void)!::write(fd, s, std::strlen(s)); }

inline keel::Bytes bytes(const char* s) { return keel::Bytes(reinterpret_cast<const keel::u8*>(s), std::strlen(s)); }

// The Display text of an error, for reports.
inline void report(int fd, const char* what, const hesk::io::Error& e) {
  alloc::String s;
  keel::fmt::Formatter f(&s, &alloc::String::WRITE_VTABLE);
  (void)e.fmt_display(f);
  raw(fd, what);
  (void)!::write(fd, s.as_str().ptr, s.len());
  raw(fd, "\n");
}

}  // namespace prog
