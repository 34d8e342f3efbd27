// C++ symbol names in backtraces, through the C++ runtime's demangler when the process has one.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"

namespace hesk::backtrace_vo::print {

// Writes the C++ form of an Itanium-mangled name ("_Z..."), found with `__cxa_demangle` when the
// process has that function (looked up once, at the first call; the library never depends on
// the C++ runtime). None when the name is not written that way: not "_Z", no demangler, or one
// that rejects the name.
keel::Option<keel::fmt::Result> write_cxx_demangled(keel::fmt::Sink out, keel::Str name);

}  // namespace hesk::backtrace_vo::print
