// Bounded readers over DWARF bytes and the attribute-value decoding shared by the reader.
#pragma once

#include <string.h>

#include "backtrace/dwarf.h"

namespace hesk::backtrace_vo::symbolize::dwarf::detail {

// Every read past the end gives zero and marks the reader bad; nothing is read outside.
struct Reader {
  // Both pointers null make an empty reader: empty() is true and left() is 0. The methods keep p
  // at or below end, which the subtractions in left() and need() rely on.
  const u8* p = nullptr;
  const u8* end = nullptr;
  bool bad = false;

  Reader() = default;
  Reader(Bytes b) : p(b.ptr), end(b.ptr + b.len) {}
  // The bytes [from, to) of `b`, bad when that is not inside it.
  static Reader at(Bytes b, u64 from, u64 to = ~u64(0)) {
    // The default end of ~0 is clamped to b.len, so leaving it out means "to the end of b". A
    // start equal to the end gives an empty reader that is not bad; a start beyond it returns null
    // pointers with bad set.
    Reader r;
    if (to > b.len) to = b.len;
    if (from > to) {
      r.bad = true;
      return r;
    }
    r.p = b.ptr + from;
    r.end = b.ptr + to;
    return r;
  }
  usize left() const { return usize(end - p); }
  bool empty() const { return p >= end; }
  bool need(u64 n) {
    // Comparing the remaining count with n, not p + n with end, keeps a huge length read from the
    // input from overflowing the pointer. Bad is sticky, and moving p to end makes loops that test
    // only empty() stop too.
    if (bad || u64(end - p) < n) {
      bad = true;
      p = end;
      return false;
    }
    return true;
  }
  u64 fixed(unsigned n) {
    if (!need(n)) return 0;
    u64 v = 0;
    // The lowest byte comes first: 34 12 (hex) reads as 0x1234.
    for (unsigned i = 0; i < n; ++i) v |= u64(p[i]) << (8 * i);
    p += n;
    return v;
  }
  u8 byte() { return u8(fixed(1)); }
  u16 half() { return u16(fixed(2)); }
  u32 word() { return u32(fixed(4)); }
  u64 dword() { return fixed(8); }
  // Each byte carries seven bits, lowest group first, and its top bit says that another follows:
  // 85 02 (hex) gives 5 + (2 << 7) = 261. Bits beyond 64 are dropped, but their bytes are still
  // consumed, so the next read starts in the right place.
  u64 uleb() {
    u64 v = 0;
    unsigned shift = 0;
    for (;;) {
      if (!need(1)) return 0;
      u8 b = *p++;
      if (shift < 64) v |= u64(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80)) return v;
    }
  }
  i64 sleb() {
    u64 v = 0;
    unsigned shift = 0;
    u8 b;
    do {
      if (!need(1)) return 0;
      b = *p++;
      if (shift < 64) v |= u64(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    // Here shift is already past the last group, so bit 0x40 of the last byte is the sign and
    // fills everything above it: the single byte 7e (hex) gives -2. With 64 or more bits read
    // there is nothing left to fill, and the shift would be undefined.
    if (shift < 64 && (b & 0x40)) v |= ~u64(0) << shift;
    return i64(v);
  }
  void skip(u64 n) {
    if (need(n)) p += n;
  }
  Bytes take(u64 n) {
    if (!need(n)) return Bytes();
    Bytes b(p, usize(n));
    p += n;
    return b;
  }
  Bytes cstr() {
    // An empty string and a missing terminator both return empty Bytes; only bad tells them apart,
    // which is why parse_line_table tests both when it ends its version 2 to 4 tables.
    const void* nul = p < end ? memchr(p, 0, usize(end - p)) : nullptr;
    if (!nul) {
      bad = true;
      p = end;
      return Bytes();
    }
    Bytes b(p, usize(static_cast<const u8*>(nul) - p));
    p = static_cast<const u8*>(nul) + 1;
    return b;
  }
  // A unit length: sets the offset size (4 or 8); bad for the reserved values.
  u64 initial_length(u8* offset_size) {
    u64 len = word();
    *offset_size = 4;
    // The value 0xffffffff is an escape: the real length follows in eight bytes, and offsets in
    // that unit are eight bytes wide as well.
    if (len == 0xffffffffu) {
      len = dword();
      *offset_size = 8;
    } else if (len >= 0xfffffff0u) {
      bad = true;
    }
    return len;
  }
};

// The NUL-terminated string at `offset` of a string section.
inline keel::Option<Bytes> str_at(Bytes sec, u64 offset) {
  // This test also keeps the subtraction below from wrapping. An empty string inside the section
  // is still a value, not None.
  if (offset >= sec.len) return keel::None;
  const void* nul = memchr(sec.ptr + offset, 0, usize(sec.len - offset));
  if (!nul) return keel::None;
  return Bytes(sec.ptr + offset, usize(static_cast<const u8*>(nul) - (sec.ptr + offset)));
}

// Form codes.
enum : u16 {
  DW_FORM_addr = 0x01, DW_FORM_block2 = 0x03, DW_FORM_block4 = 0x04, DW_FORM_data2 = 0x05, DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07, DW_FORM_string = 0x08, DW_FORM_block = 0x09, DW_FORM_block1 = 0x0a, DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c, DW_FORM_sdata = 0x0d, DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11, DW_FORM_ref2 = 0x12, DW_FORM_ref4 = 0x13, DW_FORM_ref8 = 0x14, DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16, DW_FORM_sec_offset = 0x17, DW_FORM_exprloc = 0x18, DW_FORM_flag_present = 0x19,
  DW_FORM_strx = 0x1a, DW_FORM_addrx = 0x1b, DW_FORM_ref_sup4 = 0x1c, DW_FORM_strp_sup = 0x1d, DW_FORM_data16 = 0x1e,
  DW_FORM_line_strp = 0x1f, DW_FORM_ref_sig8 = 0x20, DW_FORM_implicit_const = 0x21, DW_FORM_loclistx = 0x22,
  DW_FORM_rnglistx = 0x23, DW_FORM_ref_sup8 = 0x24, DW_FORM_strx1 = 0x25, DW_FORM_strx2 = 0x26,
  DW_FORM_strx3 = 0x27, DW_FORM_strx4 = 0x28, DW_FORM_addrx1 = 0x29, DW_FORM_addrx2 = 0x2a, DW_FORM_addrx3 = 0x2b,
  DW_FORM_addrx4 = 0x2c, DW_FORM_GNU_addr_index = 0x1f01, DW_FORM_GNU_str_index = 0x1f02,
  DW_FORM_GNU_ref_alt = 0x1f20, DW_FORM_GNU_strp_alt = 0x1f21,
};

// The sizes that a form code alone does not give. parse_line_table fills it from the line table's
// own header, except that before version 5 the address size comes from the unit.
struct Encoding {
  u8 version;
  u8 addr_size;
  u8 offset_size;
};

// Reads one attribute value of `form`; false (and a bad reader) when it cannot be read.
inline bool read_value(Reader& r, u16 form, i64 implicit, Encoding enc, Value* v) {
  for (int indirections = 0;; ++indirections) {
    // Cleared on each pass, so after DW_FORM_indirect the value carries the final form and nothing
    // stale.
    v->form = form;
    v->u = 0;
    v->s = 0;
    v->b = Bytes();
    switch (form) {
      case DW_FORM_addr: v->u = r.fixed(enc.addr_size); break;
      // The length is read before take() runs; if that read fails, the bad reader makes take()
      // return empty Bytes.
      case DW_FORM_block2: v->b = r.take(r.half()); break;
      case DW_FORM_block4: v->b = r.take(r.word()); break;
      // Indexes and references are stored raw; the form kept in v tells a later step such as
      // value_string how to interpret them.
      case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: v->u = r.half(); break;
      case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4:
        v->u = r.word();
        break;
      case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8: v->u = r.dword(); break;
      case DW_FORM_string: v->b = r.cstr(); break;
      case DW_FORM_block: case DW_FORM_exprloc: v->b = r.take(r.uleb()); break;
      case DW_FORM_block1: v->b = r.take(r.byte()); break;
      case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_strx1: case DW_FORM_addrx1:
        v->u = r.byte();
        break;
      case DW_FORM_sdata: v->s = r.sleb(); v->u = u64(v->s); break;
      case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_strx: case DW_FORM_addrx: case DW_FORM_loclistx:
      case DW_FORM_rnglistx: case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
        v->u = r.uleb();
        break;
      case DW_FORM_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup: case DW_FORM_line_strp:
      case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt:
        v->u = r.fixed(enc.offset_size);
        break;
      case DW_FORM_ref_addr: v->u = r.fixed(enc.version <= 2 ? enc.addr_size : enc.offset_size); break;
      case DW_FORM_flag_present: v->u = 1; break;
      case DW_FORM_data16: v->b = r.take(16); break;
      case DW_FORM_strx3: case DW_FORM_addrx3: v->u = r.fixed(3); break;
      // Consumes no input: the value is the one the caller passes in.
      case DW_FORM_implicit_const: v->s = implicit; v->u = u64(implicit); break;
      case DW_FORM_indirect:
        // Up to five indirect codes in a row are followed; a sixth ends the read.
        if (indirections > 4) return false;
        form = u16(r.uleb());
        if (r.bad) return false;
        continue;
      // The size of an unknown form is unknown, so nothing after it could be located either.
      default: r.bad = true; return false;
    }
    return !r.bad;
  }
}

// DW_FORM_data16 is left out: read_value puts its bytes in b and leaves u zero.
inline bool is_constant_form(u16 form) {
  return form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 ||
         form == DW_FORM_sdata || form == DW_FORM_udata || form == DW_FORM_implicit_const;
}

// Heap sort by a key: no memory, and bounded time on any input.
template <class T, class Less>
void heap_sort(T* v, usize n, Less less) {
  // Moves v[root] down until no child is greater. Both subtrees must already be heaps, and end is
  // exclusive.
  auto sift = [&](usize root, usize end) {
    for (;;) {
      usize child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && less(v[child], v[child + 1])) ++child;
      if (!less(v[root], v[child])) return;
      T t = v[root];
      v[root] = v[child];
      v[child] = t;
      root = child;
    }
  };
  // Starts at the last element that has a child and works back to the root: for n = 5 it sifts 1,
  // then 0.
  for (usize i = n / 2; i-- > 0;) sift(i, n);
  // The greatest remaining element goes to the end of the shrinking heap, giving ascending order.
  // Equal elements may change their relative order. Testing end > 1 also covers n = 0, where end -
  // 1 would wrap.
  for (usize end = n; end > 1; --end) {
    T t = v[0];
    v[0] = v[end - 1];
    v[end - 1] = t;
    sift(0, end - 1);
  }
}

// Line tables (line.cpp).
bool parse_line_table(Unit* u, LineTable* out);
// The row covering addr, or none.
const Row* find_row(const LineTable& t, u64 addr);

// Strings and addresses of a unit's attribute values (dwarf.cpp).
keel::Option<Bytes> value_string(const Unit* u, const Value& v);
keel::Option<u64> value_address(const Unit* u, const Value& v);

}  // namespace hesk::backtrace_vo::symbolize::dwarf::detail
