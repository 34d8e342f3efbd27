// Formatting into a new owned string: alloc::fmt::format for prepared formats and
// alloc::format<"..."> for the compile-time front end; the text traits of alloc::String.
#pragma once

#include "alloc/string.h"
#include "alloc/vec.h"
#include "keel/fmt/format.h"

namespace alloc::fmt {

// The body of format for formats that need rendering: a string pre-sized by capacity_hint.
// A formatting function that reports an error into the string (which never fails) is a bug
// and panics with "a formatting trait implementation returned an error when the underlying
// stream did not: Error".
HESK_EXPORT String format_inner(const keel::fmt::Arguments& args);
// The same for a format that is one argument with default options and no text.
HESK_EXPORT String format_lone(keel::fmt::FormatArg arg);

inline String format(const keel::fmt::Arguments& args) {
  if (keel::Option<keel::Str> s = args.as_str()) return String::from(*s);
  return format_inner(args);
}

}  // namespace alloc::fmt

namespace alloc {

// alloc::format<"x = {}">(x): the formatted text as a new String.
template <keel::fmt::FixedString S, class... A>
String format(const A&... args) {
  using C = keel::fmt::detail::Compiled<S, sizeof...(A)>;
  if constexpr (C::LONE) return fmt::format_lone(C::lone_entry(args...));
  else return fmt::format(keel::fmt::format_args<S>(args...));
}

}  // namespace alloc

// The text traits of String and Vec live with the types (alloc/string.h, alloc/vec.h).
