// demangle::itanium: the C++ form of names mangled by the Itanium C++ ABI ("_Z..."), as the
// C++ runtime's own demangler prints them, without needing that runtime.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace demangle::itanium {

// Writes the C++ form of `name` (an encoding after "_Z", with optional clone suffixes such as
// ".constprop.0"). None, with nothing written, when the name does not parse, when its text
// would be longer than demangle::MAX_SIZE, or when it nests too deeply or needs too much work to
// print (hostile input); the caller then prints the name as it is.
HESK_EXPORT keel::Option<keel::fmt::Result> write_demangled(keel::fmt::Sink out, keel::Str name);

// The same for a type's encoding alone, as C++ type information names a type ("i" is "int",
// "St13runtime_error" is "std::runtime_error").
HESK_EXPORT keel::Option<keel::fmt::Result> write_demangled_type(keel::fmt::Sink out, keel::Str type);

}  // namespace demangle::itanium
