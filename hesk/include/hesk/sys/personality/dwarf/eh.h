// Reading a frame's language-specific data area (LSDA): the DWARF pointer encodings and the
// search of the call-site table that tells the personality routine what a frame does.
#pragma once

#include "keel/base.h"
#include "keel/result.h"

namespace hesk::sys::personality::dwarf {

using keel::i64;
using keel::u8;
using keel::u64;
using keel::usize;

// A byte cursor into the LSDA. Multi-byte values are little-endian and unaligned.
struct DwarfReader {
  const u8* ptr;

  u64 read_le(usize n) {
    u64 v = 0;
    for (usize i = 0; i < n; ++i) v |= u64(ptr[i]) << (8 * i);
    ptr += n;
    return v;
  }
  u8 read_u8() { return *ptr++; }
  u64 read_uleb128() {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= u64(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    return result;
  }
  i64 read_sleb128() {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= u64(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) result |= ~u64(0) << shift;
    return i64(result);
  }
};

}  // namespace hesk::sys::personality::dwarf

namespace hesk::sys::personality::dwarf::eh {

// Pointer encodings: low four bits the value format, bits 4 to 6 the base, bit 7 indirect.
inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

// A malformed LSDA: an encoding the reader does not support.
struct Malformed {};
template <class T>
using ParseResult = keel::Result<T, Malformed>;

// Reads a value of the format in the low four bits; `encoding` must have no base bits.
HESK_EXPORT ParseResult<usize> read_encoded_offset(DwarfReader& reader, u8 encoding);

namespace detail {
// The body of read_encoded_offset, inline for the personality routine's table walk.
inline ParseResult<usize> read_encoded_offset(DwarfReader& reader, u8 encoding) {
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
    default: return keel::Err(Malformed{});  // also every encoding with base bits
  }
}
}  // namespace detail

// What the frame's personality needs from the unwinder, so that the search can also run on
// tables built in memory.
struct EHContext {
  usize ip;             // inside the call instruction (return address already adjusted)
  usize func_start;     // start of the function (region start)
  usize text_start;     // text-relative base, 0 when unknown
  usize data_start;     // data-relative base, 0 when unknown
};

enum class EHActionKind : u8 { NoAction, Cleanup, Catch, Filter, Terminate };
struct EHAction {
  EHActionKind kind;
  usize lpad;  // landing pad address for Cleanup, Catch and Filter
};

inline ParseResult<usize> read_encoded_pointer(DwarfReader& reader, const EHContext& ctx, u8 encoding) {
  if (encoding == DW_EH_PE_omit) return keel::Err(Malformed{});
  usize base;
  bool has_base = true;
  switch (encoding & 0x70) {
    case DW_EH_PE_absptr: has_base = false; base = 0; break;
    case DW_EH_PE_pcrel: base = reinterpret_cast<usize>(reader.ptr); break;
    case DW_EH_PE_textrel: base = ctx.text_start; has_base = base != 0; break;
    case DW_EH_PE_datarel: base = ctx.data_start; has_base = base != 0; break;
    case DW_EH_PE_funcrel:
      if (ctx.func_start == 0) return keel::Err(Malformed{});
      base = ctx.func_start;
      break;
    case DW_EH_PE_aligned: {
      usize p = reinterpret_cast<usize>(reader.ptr);
      reader.ptr += (8 - p % 8) % 8;
      has_base = false;
      base = 0;
      break;
    }
    default: return keel::Err(Malformed{});
  }
  usize result;
  if (!has_base) {
    if ((encoding & 0x0F) != DW_EH_PE_absptr) return keel::Err(Malformed{});
    result = usize(reader.read_le(8));
  } else {
    ParseResult<usize> off = detail::read_encoded_offset(reader, encoding & 0x0F);
    if (off.is_err()) return off;
    result = base + off.value();
  }
  if (encoding & DW_EH_PE_indirect) result = *reinterpret_cast<const usize*>(result);
  return keel::Ok(result);
}

// Searches the LSDA's call-site table for the record that holds ctx.ip. A null LSDA means no
// action; a call site missing from the table means the frame must not be unwound.
inline ParseResult<EHAction> find_eh_action(const u8* lsda, const EHContext& ctx) {
  if (lsda == nullptr) return keel::Ok(EHAction{EHActionKind::NoAction, 0});
  DwarfReader reader{lsda};
  usize func_start = ctx.func_start;
  u8 lpad_base_encoding = reader.read_u8();
  usize lpad_base = func_start;
  if (lpad_base_encoding != DW_EH_PE_omit) {
    ParseResult<usize> b = read_encoded_pointer(reader, ctx, lpad_base_encoding);
    if (b.is_err()) return keel::Err(Malformed{});
    lpad_base = b.value();
  }
  u8 ttype_encoding = reader.read_u8();
  if (ttype_encoding != DW_EH_PE_omit) (void)reader.read_uleb128();
  u8 call_site_encoding = reader.read_u8();
  u64 call_site_table_length = reader.read_uleb128();
  const u8* action_table = reader.ptr + call_site_table_length;
  usize ip = ctx.ip;
  while (reader.ptr < action_table) {
    ParseResult<usize> cs_start = detail::read_encoded_offset(reader, call_site_encoding);
    if (cs_start.is_err()) return keel::Err(Malformed{});
    ParseResult<usize> cs_len = detail::read_encoded_offset(reader, call_site_encoding);
    if (cs_len.is_err()) return keel::Err(Malformed{});
    ParseResult<usize> cs_lpad = detail::read_encoded_offset(reader, call_site_encoding);
    if (cs_lpad.is_err()) return keel::Err(Malformed{});
    u64 cs_action = reader.read_uleb128();
    // The table is sorted by start address.
    if (ip < func_start + cs_start.value()) break;
    if (ip < func_start + cs_start.value() + cs_len.value()) {
      if (cs_lpad.value() == 0) return keel::Ok(EHAction{EHActionKind::NoAction, 0});
      usize lpad = lpad_base + cs_lpad.value();
      if (cs_action == 0) return keel::Ok(EHAction{EHActionKind::Cleanup, lpad});
      DwarfReader action_reader{action_table + (cs_action - 1)};
      i64 ttype_index = action_reader.read_sleb128();
      if (ttype_index == 0) return keel::Ok(EHAction{EHActionKind::Cleanup, lpad});
      if (ttype_index > 0) return keel::Ok(EHAction{EHActionKind::Catch, lpad});
      return keel::Ok(EHAction{EHActionKind::Filter, lpad});
    }
  }
  return keel::Ok(EHAction{EHActionKind::Terminate, 0});
}

}  // namespace hesk::sys::personality::dwarf::eh
