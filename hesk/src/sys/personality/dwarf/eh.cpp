// The value formats of the DWARF exception-header encodings.
#include "hesk/sys/personality/dwarf/eh.h"

namespace hesk::sys::personality::dwarf::eh {

ParseResult<usize> read_encoded_offset(DwarfReader& reader, u8 encoding) {
  if (encoding > 0x0F) return keel::Err(Malformed{});
  switch (encoding) {
    case DW_EH_PE_absptr: return keel::Ok(usize(reader.read_le(8)));
    case DW_EH_PE_uleb128: return keel::Ok(usize(reader.read_uleb128()));
    case DW_EH_PE_udata2: return keel::Ok(usize(reader.read_le(2)));
    case DW_EH_PE_udata4: return keel::Ok(usize(reader.read_le(4)));
    case DW_EH_PE_udata8: return keel::Ok(usize(reader.read_le(8)));
    case DW_EH_PE_sleb128: return keel::Ok(usize(reader.read_sleb128()));
    case DW_EH_PE_sdata2: return keel::Ok(usize(i64(keel::i16(reader.read_le(2)))));
    case DW_EH_PE_sdata4: return keel::Ok(usize(i64(keel::i32(reader.read_le(4)))));
    case DW_EH_PE_sdata8: return keel::Ok(usize(reader.read_le(8)));
    default: return keel::Err(Malformed{});
  }
}

}  // namespace hesk::sys::personality::dwarf::eh
