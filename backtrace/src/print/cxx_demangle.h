// C++ symbol names in backtraces, demangled by the library itself (no C++ runtime needed).
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"

namespace hesk::backtrace_vo::print {

// Writes the C++ form of an Itanium-mangled name ("_Z..."), as the C++ runtime's demangler
// prints it. None, with nothing written, when the name is not written that way: not "_Z", or
// not a valid (or too costly) mangled name.
keel::Option<keel::fmt::Result> write_cxx_demangled(keel::fmt::Sink out, keel::Str name);

}  // namespace hesk::backtrace_vo::print
