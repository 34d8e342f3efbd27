// C++ symbol names in backtraces, through the library's own Itanium C++ ABI demangler.
#include "backtrace/src/print/cxx_demangle.h"

#include "demangle/itanium.h"

namespace hesk::backtrace_vo::print {

keel::Option<keel::fmt::Result> write_cxx_demangled(keel::fmt::Sink out, keel::Str name) {
  // Only mangled names: the grammar also has bare type encodings ("i" is "int").
  if (!name.starts_with("_Z")) return keel::None;
  return ::demangle::itanium::write_demangled(out, name);
}

}  // namespace hesk::backtrace_vo::print
