// The printing front end: format strings checked at compile time, printed through the
// standard streams (or the thread's captured-output sink).
//
//   hesk::print<"x = {}">(x);              hesk::println<"{} of {}">(i, n);
//   hesk::eprint<"warning: {}">(msg);      hesk::eprintln<"">();
//   hesk::io::write_fmt<"{:>8}">(writer, v)   -> io::Result<Unit> for any writer
//
// A failed write to standard output or error (other than a closed descriptor) panics with
// "failed printing to stdout: <error>"; write_fmt returns the writer's own error instead.
#pragma once

#include "alloc/vec.h"
#include "hesk/io/stdio.h"
#include "hesk/io/write.h"
#include "keel/fmt/format.h"

namespace hesk::io::detail {
// The format string S followed by a line feed.
template <keel::fmt::FixedString S>
consteval auto with_newline() {
  constexpr usize N = sizeof(S.chars);  // the text and its terminating NUL
  char buf[N + 1] = {};
  for (usize i = 0; i + 1 < N; ++i) buf[i] = S.chars[i];
  buf[N - 1] = '\n';
  return keel::fmt::FixedString<N + 1>(buf);
}
template <keel::fmt::FixedString S>
inline constexpr auto LINE = with_newline<S>();
}  // namespace hesk::io::detail

namespace hesk {

template <keel::fmt::FixedString S, class... A>
inline void print(const A&... args) {
  io::stdio::_print(keel::fmt::format_args<S>(args...));
}
template <keel::fmt::FixedString S, class... A>
inline void println(const A&... args) {
  io::stdio::_print(keel::fmt::format_args<io::detail::LINE<S>>(args...));
}
template <keel::fmt::FixedString S, class... A>
inline void eprint(const A&... args) {
  io::stdio::_eprint(keel::fmt::format_args<S>(args...));
}
template <keel::fmt::FixedString S, class... A>
inline void eprintln(const A&... args) {
  io::stdio::_eprint(keel::fmt::format_args<io::detail::LINE<S>>(args...));
}

}  // namespace hesk

namespace hesk::io {

// Formats into any writer through its write_fmt.
template <keel::fmt::FixedString S, class W, class... A>
inline Result<Unit> write_fmt(W& writer, const A&... args) {
  return writer.write_fmt(keel::fmt::format_args<S>(args...));
}
template <keel::fmt::FixedString S, class W, class... A>
inline Result<Unit> writeln(W& writer, const A&... args) {
  return writer.write_fmt(keel::fmt::format_args<detail::LINE<S>>(args...));
}
// Into a byte vector: appends, never fails.
template <keel::fmt::FixedString S, class... A>
inline Result<Unit> write_fmt(::alloc::Vec<u8>& v, const A&... args) {
  write_fmt_to_vec(v, keel::fmt::format_args<S>(args...));
  return keel::Ok();
}
template <keel::fmt::FixedString S, class... A>
inline Result<Unit> writeln(::alloc::Vec<u8>& v, const A&... args) {
  write_fmt_to_vec(v, keel::fmt::format_args<detail::LINE<S>>(args...));
  return keel::Ok();
}

}  // namespace hesk::io
