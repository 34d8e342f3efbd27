// The value formats of the DWARF exception-header encodings.
#include "hesk/sys/personality/dwarf/eh.h"

namespace hesk::sys::personality::dwarf::eh {

ParseResult<usize> read_encoded_offset(DwarfReader& reader, u8 encoding) {
  return detail::read_encoded_offset(reader, encoding);
}

}  // namespace hesk::sys::personality::dwarf::eh
