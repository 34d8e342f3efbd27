// DWARF units, abbreviations, entries, range lists, split units and packages, and the frames
// at an address.
#include "read.h"

namespace hesk::backtrace_vo::symbolize::dwarf {

namespace detail {

namespace {

// The values are fixed by the DWARF format and are compared directly with numbers read from the
// file.
enum : u16 {
  DW_TAG_inlined_subroutine = 0x1d, DW_TAG_subprogram = 0x2e, DW_TAG_compile_unit = 0x11,
  DW_TAG_partial_unit = 0x3c, DW_TAG_skeleton_unit = 0x4a, DW_TAG_class_type = 0x02,
  DW_TAG_enumeration_type = 0x04, DW_TAG_structure_type = 0x13, DW_TAG_union_type = 0x17,
};
enum : u16 {
  DW_AT_sibling = 0x01, DW_AT_name = 0x03, DW_AT_stmt_list = 0x10, DW_AT_low_pc = 0x11, DW_AT_high_pc = 0x12, DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31, DW_AT_specification = 0x47, DW_AT_ranges = 0x55, DW_AT_call_column = 0x57,
  DW_AT_call_file = 0x58, DW_AT_call_line = 0x59, DW_AT_linkage_name = 0x6e, DW_AT_str_offsets_base = 0x72,
  DW_AT_addr_base = 0x73, DW_AT_rnglists_base = 0x74, DW_AT_dwo_name = 0x76, DW_AT_MIPS_linkage_name = 0x2007,
  DW_AT_GNU_dwo_name = 0x2130, DW_AT_GNU_dwo_id = 0x2131, DW_AT_GNU_ranges_base = 0x2132,
  DW_AT_GNU_addr_base = 0x2133,
};
enum : u8 { DW_UT_compile = 1, DW_UT_type = 2, DW_UT_partial = 3, DW_UT_skeleton = 4, DW_UT_split_compile = 5,
            DW_UT_split_type = 6 };
// These take their values from their position, starting at 0, so the order must not change.
enum : u8 { DW_RLE_end_of_list, DW_RLE_base_addressx, DW_RLE_startx_endx, DW_RLE_startx_length,
            DW_RLE_offset_pair, DW_RLE_base_address, DW_RLE_start_end, DW_RLE_start_length };
// Columns of a package index.
enum : u32 { DW_SECT_INFO = 1, DW_SECT_ABBREV = 3, DW_SECT_LINE = 4, DW_SECT_LOC = 5, DW_SECT_STR_OFFSETS = 6,
             DW_SECT_RNGLISTS = 8 };

// Names and locations follow at most this many references.
constexpr int MAX_NAME_REFS = 16;
// Candidate units or sequences tried for one address before giving up.
constexpr usize MAX_CANDIDATES = 64;

Encoding encoding(const Unit* u) { return Encoding{u->version, u->addr_size, u->offset_size}; }

// These forms hold offsets from the start of their own unit, so callers add the unit's offset.
// DW_FORM_ref_addr is left out because its value is relative to the section.
bool is_unit_ref_form(u16 f) {
  return f == DW_FORM_ref1 || f == DW_FORM_ref2 || f == DW_FORM_ref4 || f == DW_FORM_ref8 || f == DW_FORM_ref_udata;
}

// Entries whose children describe a type's members.
bool is_type_tag(u16 tag) {
  return tag == DW_TAG_class_type || tag == DW_TAG_structure_type || tag == DW_TAG_union_type ||
         tag == DW_TAG_enumeration_type;
}

bool is_ref_form(u16 f) {
  return f == DW_FORM_ref1 || f == DW_FORM_ref2 || f == DW_FORM_ref4 || f == DW_FORM_ref8 ||
         f == DW_FORM_ref_udata || f == DW_FORM_ref_addr || f == DW_FORM_GNU_ref_alt || f == DW_FORM_ref_sup4 ||
         f == DW_FORM_ref_sup8;
}

// The first `end` bytes of a section made readable (all of it when it does not grow): how many
// are.
usize readable(const Grow& g, Bytes sec, u64 end) {
  if (!g.need) return sec.len;
  usize n = g.need(g.context, end < sec.len ? usize(end) : sec.len);
  return n < sec.len ? n : sec.len;
}

// Abbreviation tables parsed for one file stop growing past this many entries per byte of the
// section: honest files parse each table once, hostile ones could point every unit at the
// start of one huge table.
constexpr usize MAX_ABBREV_ENTRIES_PER_BYTE = 4;

// `*cut` tells whether the bytes ran out before the table's end.
::alloc::Box<Abbrevs> parse_abbrevs(Bytes sec, u64 offset, usize* budget, bool* cut) {
  auto t = ::alloc::Box<Abbrevs>::make();
  Reader r = Reader::at(sec, offset);
  bool sorted = true;
  *cut = true;
  while (!r.empty() && !r.bad && *budget > 0) {
    --*budget;
    u64 code = r.uleb();
    if (code == 0 && !r.bad) *cut = false;
    if (code == 0 || r.bad) break;
    Abbrev a{code, u16(r.uleb()), r.byte() != 0, u32(t->specs.len()), 0};
    for (;;) {
      u64 name = r.uleb(), form = r.uleb();
      if (r.bad || (name == 0 && form == 0)) break;
      i64 implicit = form == DW_FORM_implicit_const ? r.sleb() : 0;
      t->specs.push(AttrSpec{u16(name), u16(form), implicit});
      ++a.count;
      if (*budget > 0) --*budget;
    }
    if (r.bad) break;
    if (!t->decls.is_empty() && t->decls.back().code >= code) sorted = false;
    t->decls.push(a);
  }
  if (!sorted) heap_sort(t->decls.data(), t->decls.len(), [](const Abbrev& a, const Abbrev& b) { return a.code < b.code; });
  return t;
}

const Abbrevs* get_abbrevs(DwarfFile* f, u64 offset) {
  u32& slot = f->abbrev_slot[(offset ^ (offset >> 8)) % DwarfFile::ABBREV_SLOTS];
  if (slot != 0 && f->abbrevs[slot - 1].offset == offset) return &*f->abbrevs[slot - 1].table;
  usize limit = MAX_ABBREV_ENTRIES_PER_BYTE * (f->s.abbrev.len + 64);
  usize budget = f->abbrev_entries < limit ? limit - f->abbrev_entries : 0;
  usize before = budget;
  // A growing section is made readable in steps until the table ends inside what is there.
  Bytes sec = f->s.abbrev;
  ::alloc::Box<Abbrevs> table;
  for (u64 want = 4096;; want *= 4) {
    usize avail = readable(f->s.abbrev_grow, sec, offset + want);
    usize left = before;
    bool cut = false;
    table = parse_abbrevs(Bytes(sec.ptr, avail), offset, &left, &cut);
    budget = left;
    if (!cut || left == 0 || avail == sec.len || avail < offset + want) break;
  }
  f->abbrevs.push(AbbrevSlot{offset, static_cast<::alloc::Box<Abbrevs>&&>(table)});
  f->abbrev_entries += before - budget;
  slot = u32(f->abbrevs.len());
  return &*f->abbrevs.back().table;
}

// The header of the unit at `off` of the info section, with all of the unit made readable;
// none when it is malformed or its bytes cannot be had.
::alloc::Box<Unit> read_unit_header(DwarfFile* f, u64 off) {
  Bytes info = f->s.info;
  if (off >= info.len) return ::alloc::Box<Unit>();
  // The longest header: 12 bytes of length, version, type, address size, 8-byte abbreviation
  // offset and unit id.
  Reader r = Reader::at(Bytes(info.ptr, readable(f->s.info_grow, info, off + 32)), off);
  u8 offset_size;
  u64 len = r.initial_length(&offset_size);
  if (r.bad || len > info.len - u64(r.p - info.ptr) || len < 7) return ::alloc::Box<Unit>();
  u64 end = u64(r.p - info.ptr) + len;
  if (readable(f->s.info_grow, info, end) < end) return ::alloc::Box<Unit>();
  r.end = r.p + len;
  auto u = ::alloc::Box<Unit>::make();
  u->file = f;
  u->offset = off;
  u->end = end;
  u->offset_size = offset_size;
  u->version = u8(r.half());
  if (u->version < 2 || u->version > 5) return ::alloc::Box<Unit>();
  if (u->version >= 5) {
    u->unit_type = r.byte();
    u->addr_size = r.byte();
    u->abbrev_offset = r.fixed(offset_size);
    if (u->unit_type == DW_UT_skeleton || u->unit_type == DW_UT_split_compile) u->dwo_id = r.dword();
    else if (u->unit_type == DW_UT_type || u->unit_type == DW_UT_split_type) r.skip(8 + offset_size);
  } else {
    u->unit_type = DW_UT_compile;
    u->abbrev_offset = r.fixed(offset_size);
    u->addr_size = r.byte();
  }
  if (r.bad || (u->addr_size != 4 && u->addr_size != 8)) return ::alloc::Box<Unit>();
  u->die_offset = u64(r.p - info.ptr);
  return u;
}

// Position of the first unit whose offset is not below `off`.
usize unit_position(const DwarfFile* f, u64 off) {
  usize lo = 0, hi = f->units.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (f->units[mid]->offset < off) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

Unit* keep_unit(DwarfFile* f, ::alloc::Box<Unit> u) {
  Unit* p = &*u;
  f->owned.push(static_cast<::alloc::Box<Unit>&&>(u));
  return p;
}

// The unit whose header is at `off` (an offset from the aranges table), read without the units
// before it.
Unit* unit_at(DwarfFile* f, u64 off) {
  usize at = unit_position(f, off);
  if (at < f->units.len() && f->units[at]->offset == off) return f->units[at];
  if (f->scanned) return nullptr;  // every unit is known: none starts there
  auto u = read_unit_header(f, off);
  if (!u) return nullptr;
  Unit* p = keep_unit(f, static_cast<::alloc::Box<Unit>&&>(u));
  f->units.insert(at, p);
  return p;
}

// Unit headers of a file's info section, in order; stops at the first malformed one. Units
// already read by offset are kept.
void scan_units(DwarfFile* f) {
  if (f->scanned) return;
  f->scanned = true;
  ::alloc::Vec<Unit*> known = static_cast<::alloc::Vec<Unit*>&&>(f->units);
  f->units = ::alloc::Vec<Unit*>();
  usize k = 0;
  u64 off = 0;
  auto take_known_before = [&](u64 limit) {
    for (; k < known.len() && known[k]->offset < limit; ++k) f->units.push(known[k]);
  };
  while (off < f->s.info.len) {
    take_known_before(off);
    Unit* u;
    if (k < known.len() && known[k]->offset == off) {
      u = known[k++];
    } else {
      auto fresh = read_unit_header(f, off);
      if (!fresh) break;
      u = keep_unit(f, static_cast<::alloc::Box<Unit>&&>(fresh));
    }
    f->units.push(u);
    off = u->end;
  }
  take_known_before(~u64(0));
}

Unit* find_unit(DwarfFile* f, u64 offset) {
  scan_units(f);
  usize lo = 0, hi = f->units.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (f->units[mid]->offset <= offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  Unit* u = f->units[lo - 1];
  return offset >= u->die_offset && offset < u->end ? u : nullptr;
}

keel::Option<u64> read_offset_entry(Bytes sec, u64 at, u8 size) {
  Reader r = Reader::at(sec, at);
  u64 v = r.fixed(size);
  if (r.bad) return keel::None;
  return v;
}

keel::Option<u64> address_at_index(const Unit* u, u64 index) {
  Bytes addr = u->file->s.addr;
  // Checking the index against the section size first keeps the multiplication below from
  // overflowing; the reader still checks the final position.
  if (index > addr.len / u->addr_size) return keel::None;
  Reader r = Reader::at(addr, u->addr_base + index * u->addr_size);
  u64 v = r.fixed(u->addr_size);
  if (r.bad) return keel::None;
  return v;
}

// A range list (DW_AT_ranges) into `out`; the base address is the unit's.
void read_range_list(const Unit* u, const Value& v, ::alloc::Vec<Range>& out) {
  // Until the list sets another base, offsets count from the unit's low_pc, so that must be known
  // before this is called.
  u64 base = u->low_pc;
  u8 as = u->addr_size;
  if (u->version >= 5 || v.form == DW_FORM_rnglistx) {
    Bytes sec = u->file->s.rnglists;
    u64 off = v.u;
    if (v.form == DW_FORM_rnglistx) {
      // An index is looked up in the offset table at rnglists_base, and the offset found there
      // counts from the same base. The size test keeps the multiplication in range.
      if (v.u > sec.len) return;
      auto rel = read_offset_entry(sec, u->rnglists_base + v.u * u->offset_size, u->offset_size);
      if (!rel) return;
      off = u->rnglists_base + *rel;
    }
    Reader r = Reader::at(sec, off);
    while (!r.empty() && !r.bad) {
      u8 kind = r.byte();
      u64 lo = 0, hi = 0;
      bool have = false;
      switch (kind) {
        case DW_RLE_end_of_list: return;
        case DW_RLE_base_addressx:
          if (auto a = address_at_index(u, r.uleb())) base = *a;
          break;
        case DW_RLE_startx_endx: {
          auto a = address_at_index(u, r.uleb());
          auto b = address_at_index(u, r.uleb());
          if (a && b) lo = *a, hi = *b, have = true;
          break;
        }
        case DW_RLE_startx_length: {
          auto a = address_at_index(u, r.uleb());
          u64 n = r.uleb();
          if (a) lo = *a, hi = *a + n, have = true;
          break;
        }
        // Both ends are offsets from the current base. They are read in separate statements
        // because the start comes first in the data.
        case DW_RLE_offset_pair: lo = base + r.uleb(); hi = base + r.uleb(); have = true; break;
        case DW_RLE_base_address: base = r.fixed(as); break;
        case DW_RLE_start_end: lo = r.fixed(as); hi = r.fixed(as); have = true; break;
        case DW_RLE_start_length: lo = r.fixed(as); hi = lo + r.uleb(); have = true; break;
        default: return;
      }
      // Empty and reversed ranges are dropped, as is one whose reading ran past the section.
      if (have && !r.bad && lo < hi) out.push(Range{lo, hi});
    }
    return;
  }
  Reader r = Reader::at(u->file->s.ranges, v.u + u->ranges_base);
  // In the older format a start with all address bits set is not a range: its second value becomes
  // the new base. With base 0x1000, the pair (0x10, 0x20) gives 0x1010 up to 0x1020.
  u64 max = as == 8 ? ~u64(0) : 0xffffffffu;
  while (!r.empty() && !r.bad) {
    u64 lo = r.fixed(as), hi = r.fixed(as);
    if (r.bad || (lo == 0 && hi == 0)) return;
    if (lo == max) {
      base = hi;
      continue;
    }
    if (lo < hi) out.push(Range{base + lo, base + hi});
  }
}

// The ranges of an entry from its low_pc/high_pc or ranges values.
void entry_ranges(const Unit* u, const Value* low, const Value* high, const Value* ranges, ::alloc::Vec<Range>& out) {
  // A range list takes precedence over the low and high addresses.
  if (ranges) {
    read_range_list(u, *ranges, out);
    return;
  }
  if (!low || !high) return;
  auto lo = value_address(u, *low);
  if (!lo) return;
  u64 hi;
  // A constant high_pc is a length: low 0x1000 with 0x40 gives the range 0x1000 up to 0x1040, end
  // excluded. In an address form it is the end itself.
  if (is_constant_form(high->form)) {
    hi = *lo + high->u;
  } else {
    auto h = value_address(u, *high);
    if (!h) return;
    hi = *h;
  }
  if (*lo < hi) out.push(Range{*lo, hi});
}

// The root entry: names, bases and the unit's own ranges.
bool read_root(Unit* u) {
  if (u->root_state) return u->root_state == 1;
  // 0 means unread, 1 read and 2 failed. Failure is recorded up front, so each early return below
  // leaves the unit marked as unusable.
  u->root_state = 2;
  u->abbrevs = get_abbrevs(u->file, u->abbrev_offset);
  Reader r = Reader::at(u->file->s.info, u->die_offset, u->end);
  u64 code = r.uleb();
  const Abbrev* a = u->abbrevs->find(code);
  if (!a) return false;
  // Values are kept raw during the loop and interpreted after it, because the string and address
  // bases they depend on may come later in the same entry.
  Value name, comp_dir, low, high, ranges, dwo_name;
  bool has_name = false, has_dir = false, has_low = false, has_high = false, has_ranges = false, has_dwo = false;
  bool has_str_base = false, has_rng_base = false;
  Encoding enc = encoding(u);
  for (u32 i = 0; i < a->count; ++i) {
    const AttrSpec& s = u->abbrevs->specs[a->first + i];
    Value v;
    if (!read_value(r, s.form, s.implicit, enc, &v)) return false;
    switch (s.name) {
      case DW_AT_name: name = v; has_name = true; break;
      case DW_AT_comp_dir: comp_dir = v; has_dir = true; break;
      case DW_AT_low_pc: low = v; has_low = true; break;
      case DW_AT_high_pc: high = v; has_high = true; break;
      case DW_AT_ranges: ranges = v; has_ranges = true; break;
      case DW_AT_stmt_list: u->stmt_list = v.u; break;
      case DW_AT_str_offsets_base: u->str_offsets_base = v.u; has_str_base = true; break;
      case DW_AT_addr_base: case DW_AT_GNU_addr_base: u->addr_base = v.u; break;
      case DW_AT_rnglists_base: u->rnglists_base = v.u; has_rng_base = true; break;
      case DW_AT_GNU_ranges_base: u->ranges_base = v.u; break;
      case DW_AT_dwo_name: case DW_AT_GNU_dwo_name: dwo_name = v; has_dwo = true; break;
      case DW_AT_GNU_dwo_id: u->dwo_id = v.u; break;
      default: break;
    }
  }
  if (u->is_split) {
    // A split unit's bases: its tables' headers, and the skeleton's addresses.
    if (!has_str_base && u->version >= 5) u->str_offsets_base = u->offset_size == 8 ? 16 : 8;
    // Without an explicit base the table starts after its section header. For range lists that is
    // 4 + 2 + 1 + 1 + 4 = 12 bytes, or 20 with 64-bit offsets; for string offsets it is 8 or 16.
    if (!has_rng_base && u->version >= 5) u->rnglists_base = u->offset_size == 8 ? 20 : 12;
    // The skeleton supplies the address base and the default low_pc, so its root must have been
    // read already.
    if (u->skeleton) {
      u->addr_base = u->skeleton->addr_base;
      u->low_pc = u->skeleton->low_pc;
      if (u->version < 5) u->ranges_base = u->skeleton->ranges_base;
    }
  }
  // A unit's own low_pc overrides the one taken from the skeleton.
  if (has_low)
    if (auto lo = value_address(u, low)) u->low_pc = *lo;
  if (has_name) u->name = value_string(u, name);
  if (has_dir) u->comp_dir = value_string(u, comp_dir);
  if (has_dwo) u->dwo_name = value_string(u, dwo_name);
  // Comes last because a range list uses the address bases and low_pc set above.
  entry_ranges(u, has_low ? &low : nullptr, has_high ? &high : nullptr, has_ranges ? &ranges : nullptr,
               u->unit_ranges);
  u->root_state = 1;
  return true;
}

// The unit's line table, parsed once per program offset.
LineTable* line_table(Unit* u) {
  DwarfFile* f = u->file;
  u64 key = u->stmt_list ? *u->stmt_list : ~u64(0);
  for (LineSlot& s : f->line_tables)
    if (s.offset == key) return &*s.table;
  auto t = ::alloc::Box<LineTable>::make();
  if (u->stmt_list && f->s.line_grow.need) {
    // Only this program of a growing section is made readable: its length, then all of it.
    Bytes sec = f->s.line;
    Reader r = Reader::at(Bytes(sec.ptr, readable(f->s.line_grow, sec, *u->stmt_list + 12)), *u->stmt_list);
    u8 offset_size;
    u64 len = r.initial_length(&offset_size);
    if (!r.bad) readable(f->s.line_grow, sec, u64(r.p - sec.ptr) + len);
  }
  if (u->stmt_list) parse_line_table(u, &*t);
  f->line_tables.push(LineSlot{key, static_cast<::alloc::Box<LineTable>&&>(t)});
  return &*f->line_tables.back().table;
}

bool func_contains(const Unit* u, const Func& f, u64 addr) {
  for (u32 i = 0; i < f.range_count; ++i) {
    // Ranges are half-open: an address equal to `hi` belongs to whatever follows.
    const Range& r = u->ranges[f.range_first + i];
    if (r.lo <= addr && addr < r.hi) return true;
  }
  return false;
}

// Every subprogram and inlined call of the unit with its ranges, in entry order, with an
// index of the subprograms by address.
void read_funcs(Unit* u) {
  if (u->funcs_state) return;
  u->funcs_state = 1;
  if (!read_root(u)) return;
  const Abbrevs* abbrevs = u->abbrevs;
  Reader r = Reader::at(u->file->s.info, u->die_offset, u->end);
  Encoding enc = encoding(u);
  constexpr u32 NONE = ~u32(0);
  ::alloc::Vec<u32> stack;  // per open entry with children: its function, or NONE
  ::alloc::Vec<Range> scratch;
  // Open subprogram and inlined-call entries, with or without code of their own: a type
  // declared inside one is local to a function.
  usize open_functions = 0;
  ::alloc::Vec<bool> opens_function;  // per entry of `stack`
  while (!r.empty() && !r.bad) {
    u64 die = u64(r.p - u->file->s.info.ptr);
    u64 code = r.uleb();
    if (code == 0) {
      auto top = stack.pop();
      if (!top) break;
      if (*opens_function.pop()) --open_functions;
      if (*top != NONE) u->funcs[*top].subtree_end = u32(u->funcs.len());
      if (stack.is_empty()) break;
      continue;
    }
    const Abbrev* a = abbrevs->find(code);
    if (!a) break;  // an unknown code ends the unit
    bool want = a->tag == DW_TAG_subprogram || a->tag == DW_TAG_inlined_subroutine;
    // A type's members hold no code, except in a type local to a function: g++ places the
    // bodies of a lambda's call operator and of a local class's members inside the type.
    bool type_body = a->children && is_type_tag(a->tag) && open_functions == 0;
    Value low, high, ranges;
    bool has_low = false, has_high = false, has_ranges = false;
    u64 call_file = 0, call_line = 0, call_column = 0;
    u64 sibling = 0;  // none
    for (u32 i = 0; i < a->count; ++i) {
      const AttrSpec& s = abbrevs->specs[a->first + i];
      Value v;
      if (!read_value(r, s.form, s.implicit, enc, &v)) break;
      if (type_body && s.name == DW_AT_sibling && is_unit_ref_form(v.form)) sibling = u->offset + v.u;
      if (!want) continue;
      switch (s.name) {
        case DW_AT_low_pc: low = v; has_low = true; break;
        case DW_AT_high_pc: high = v; has_high = true; break;
        case DW_AT_ranges: ranges = v; has_ranges = true; break;
        case DW_AT_call_file: call_file = v.u; break;
        case DW_AT_call_line: call_line = v.u; break;
        case DW_AT_call_column: call_column = v.u; break;
        default: break;
      }
    }
    if (r.bad) break;
    u32 created = NONE;
    if (want) {
      scratch.clear();
      entry_ranges(u, has_low ? &low : nullptr, has_high ? &high : nullptr, has_ranges ? &ranges : nullptr, scratch);
      if (!scratch.is_empty()) {
        created = u32(u->funcs.len());
        Func f{die, u32(u->ranges.len()), u32(scratch.len()), created + 1,
               u32(call_file), u32(call_line), u32(call_column), a->tag == DW_TAG_inlined_subroutine};
        u->ranges.extend_from_slice(scratch.as_slice());
        u->funcs.push(f);
        if (!f.inlined)
          for (const Range& rg : scratch) u->top.push(IndexEntry{rg.lo, rg.hi, created});
      }
    }
    // The members of a type at namespace scope hold no code (member functions are defined
    // outside, pointing back with DW_AT_specification): jump over them when the producer
    // says where they end.
    if (type_body && sibling > u64(r.p - u->file->s.info.ptr) && sibling < u->end) {
      r.p = u->file->s.info.ptr + sibling;
      continue;
    }
    if (a->children) {
      stack.push(created);
      opens_function.push(want);
      open_functions += want;
    } else if (stack.is_empty()) {
      break;  // the root without children
    }
  }
  for (u32 open : stack)
    if (open != NONE) u->funcs[open].subtree_end = u32(u->funcs.len());
  heap_sort(u->top.data(), u->top.len(), [](const IndexEntry& a, const IndexEntry& b) { return a.lo < b.lo; });
  u64 m = 0;
  for (const IndexEntry& e : u->top) {
    if (e.hi > m) m = e.hi;
    u->top_maxhi.push(m);
  }
  u->funcs.shrink_to_fit();
  u->ranges.shrink_to_fit();
}

// The entries of a sorted index that cover addr, largest start first, through `visit` (which
// returns true to stop). `maxhi` holds the running maximum of the ends.
template <class F>
void each_covering(const ::alloc::Vec<IndexEntry>& index, const ::alloc::Vec<u64>& maxhi, u64 addr, F visit) {
  // After the search `lo` is the number of entries starting at or before addr; the scan then runs
  // backwards from there.
  usize lo = 0, hi = index.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (index[mid].lo <= addr) lo = mid + 1;
    else hi = mid;
  }
  usize tried = 0;
  for (usize i = lo; i-- > 0;) {
    if (maxhi[i] <= addr) return;  // nothing at or before i reaches addr
    if (index[i].hi > addr) {
      if (visit(index[i].item)) return;
      // Only entries that cover the address count towards the limit, not those passed over.
      if (++tried == MAX_CANDIDATES) return;
    }
  }
}

// Finds the contribution of `dwo_id` in a package index: (offset, size) per column.
bool package_lookup(Bytes index, u64 dwo_id, u64 offsets[9], u64 sizes[9]) {
  Reader r(index);
  u32 version = r.word();
  if (version != 2) {
    version &= 0xffff;  // version 5 has a 2-byte version and 2 bytes of padding
    if (version != 5) return false;
  }
  u32 columns = r.word(), units = r.word(), slots = r.word();
  // The slot count must be a power of two, because the probing below masks with slots - 1.
  if (r.bad || slots == 0 || (slots & (slots - 1)) != 0 || columns == 0 || columns > 16) return false;
  // The tables follow the 16-byte header in order: ids, row numbers, column kinds, offsets, sizes.
  // With 4 slots, 2 columns and 3 units they start at 16, 48, 64, 72 and 96, and end at 120.
  u64 table = 16;
  u64 indices = table + u64(slots) * 8;
  u64 offs = indices + u64(slots) * 4;
  u64 rows = offs + u64(columns) * 4;
  u64 size_table = rows + u64(units) * columns * 4;
  // This one test covers the tables as a whole, so the reads below stay inside the index.
  if (size_table + u64(units) * columns * 4 > index.len) return false;
  u64 mask = slots - 1;
  // The step is forced odd, so with a power-of-two table the probe reaches each slot once before
  // repeating. With 8 slots, a start of 5 and a step of 3 go 5, 0, 3, 6 and so on.
  u64 h = dwo_id & mask, step = ((dwo_id >> 32) & mask) | 1;
  for (u32 i = 0; i < slots; ++i, h = (h + step) & mask) {
    Reader s = Reader::at(index, table + h * 8);
    u64 sig = s.dword();
    Reader ix = Reader::at(index, indices + h * 4);
    u32 row = ix.word();
    // An unused slot ends the probe: the id would have been placed here or earlier.
    if (row == 0 && sig == 0) return false;
    if (sig != dwo_id) continue;
    // Row numbers count from 1, hence the `row - 1` below.
    if (row == 0 || row > units) return false;
    for (u32 c = 0; c < columns; ++c) {
      Reader id = Reader::at(index, offs + c * 4);
      u32 kind = id.word();
      Reader o = Reader::at(index, rows + (u64(row - 1) * columns + c) * 4);
      Reader z = Reader::at(index, size_table + (u64(row - 1) * columns + c) * 4);
      // Kinds that do not fit the callers' nine-element arrays are ignored.
      if (kind < 9) {
        offsets[kind] = o.word();
        sizes[kind] = z.word();
      }
    }
    return true;
  }
  return false;
}

Bytes slice_of(Bytes b, u64 off, u64 size) {
  // Subtracting instead of adding off and size avoids overflow on large values; a slice that does
  // not fit becomes empty.
  if (off > b.len || size > b.len - off) return Bytes();
  return Bytes(b.ptr + off, usize(size));
}

bool is_absolute_piece(Bytes p) {
  // Accepts "/src", a leading backslash, and a drive such as "C:\".
  return (p.len > 0 && (p.ptr[0] == '/' || p.ptr[0] == '\\')) || (p.len >= 3 && p.ptr[1] == ':' && p.ptr[2] == '\\');
}

// Appends one piece of a path by the joining rule: an absolute piece replaces what is built.
void append_piece(::alloc::Vec<u8>& out, usize start, Bytes piece) {
  if (is_absolute_piece(piece)) {
    // Only the path being built is dropped; bytes before `start` belong to paths finished earlier
    // in the same buffer.
    out.truncate(start);
  } else {
    Bytes built(out.data() + start, out.len() - start);
    // The separator follows the style of what is built: "C:\src" and "a.c" give "C:\src\a.c",
    // while "/src" gives "/src/a.c".
    u8 sep = is_absolute_piece(built) && built.ptr[0] != '/' ? '\\' : '/';
    if (built.len > 0 && built.ptr[built.len - 1] != sep) out.push(sep);
  }
  out.extend_from_slice(piece);
}

}  // namespace

const Abbrev* Abbrevs::find(u64 code) const {
  // Codes usually run 1, 2, 3 without gaps, so code n is tried at index n - 1 first. Code 0 wraps
  // to a huge index and fails the bound. Other numberings go to the binary search, which needs
  // sorted declarations.
  if (code - 1 < decls.len() && decls[code - 1].code == code) return &decls[code - 1];
  usize lo = 0, hi = decls.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (decls[mid].code < code) lo = mid + 1;
    else hi = mid;
  }
  return lo < decls.len() && decls[lo].code == code ? &decls[lo] : nullptr;
}

keel::Option<Bytes> value_string(const Unit* u, const Value& v) {
  const Sections& s = u->file->s;
  switch (v.form) {
    case DW_FORM_string: return v.b;
    case DW_FORM_strp: return str_at(s.str, v.u);
    case DW_FORM_line_strp: return str_at(s.line_str, v.u);
    case DW_FORM_strp_sup: case DW_FORM_GNU_strp_alt:
      if (!u->file->sup) return keel::None;
      return str_at(u->file->sup->s.str, v.u);
    case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
    case DW_FORM_GNU_str_index: {
      if (v.u > s.str_offsets.len) return keel::None;
      auto off = read_offset_entry(s.str_offsets, u->str_offsets_base + v.u * u->offset_size, u->offset_size);
      if (!off) return keel::None;
      return str_at(s.str, *off);
    }
    default: return keel::None;
  }
}

keel::Option<u64> value_address(const Unit* u, const Value& v) {
  // Plain addresses are returned as they are and indexed ones go through the unit's address table;
  // other forms give None, which entry_ranges takes as no range.
  switch (v.form) {
    case DW_FORM_addr: return v.u;
    case DW_FORM_addrx: case DW_FORM_addrx1: case DW_FORM_addrx2: case DW_FORM_addrx3: case DW_FORM_addrx4:
    case DW_FORM_GNU_addr_index:
      return address_at_index(u, v.u);
    default: return keel::None;
  }
}

}  // namespace detail

using namespace detail;

::alloc::Box<Context> Context::build(const Sections& main, const Sections* sup, const PackageSections* package,
                                     SplitLoader loader) {
  auto c = ::alloc::Box<Context>::make();
  c->main_.s = main;
  if (sup) {
    c->sup_ = ::alloc::Box<DwarfFile>::make();
    c->sup_->s = *sup;
    c->main_.sup = &*c->sup_;
  }
  if (package) {
    c->package_ = *package;
    c->has_package_ = true;
  }
  c->loader_ = loader;
  return c;
}

namespace {
void finish_index(::alloc::Vec<IndexEntry>& index, ::alloc::Vec<u64>& maxhi) {
  heap_sort(index.data(), index.len(), [](const IndexEntry& a, const IndexEntry& b) { return a.lo < b.lo; });
  u64 m = 0;
  for (const IndexEntry& e : index) {
    if (e.hi > m) m = e.hi;
    maxhi.push(m);
  }
}
}  // namespace

// The aranges table names each unit's addresses and header offset, so that no unit is read
// before an address falls in it.
void Context::build_index() {
  indexed_ = true;
  Reader r(main_.s.aranges);
  while (!r.empty() && !r.bad) {
    const u8* set_start = r.p;
    u8 offset_size;
    u64 len = r.initial_length(&offset_size);
    if (r.bad || len > r.left()) break;
    Reader set;
    set.p = r.p;
    set.end = r.p + len;
    r.p += len;
    set.half();  // version
    u64 info_off = set.fixed(offset_size);
    u8 as = set.byte();
    set.byte();  // segment size
    if (set.bad || (as != 4 && as != 8) || info_off >= main_.s.info.len) continue;
    u64 header = u64(set.p - set_start), tuple = 2 * u64(as);
    set.skip((tuple - header % tuple) % tuple);
    u32 item = u32(arange_units_.len());
    bool any = false;
    while (!set.empty() && !set.bad) {
      u64 lo = set.fixed(as), size = set.fixed(as);
      if (set.bad || (lo == 0 && size == 0)) break;
      if (size == 0 || lo + size < lo) continue;
      unit_index_.push(IndexEntry{lo, lo + size, item});
      any = true;
    }
    if (any) arange_units_.push(info_off);
  }
  finish_index(unit_index_, unit_maxhi_);
}

// The units that the aranges table does not name (all of them when there is none), by the
// ranges of their root entries: this reads every unit header.
void Context::build_fallback_index() {
  fallback_indexed_ = true;
  scan_units(&main_);
  ::alloc::Vec<u64> named = arange_units_.clone();
  heap_sort(named.data(), named.len(), [](u64 a, u64 b) { return a < b; });
  for (usize i = 0; i < main_.units.len(); ++i) {
    Unit* u = main_.units[i];
    usize lo = 0, hi = named.len();
    while (lo < hi) {
      usize mid = lo + (hi - lo) / 2;
      if (named[mid] < u->offset) lo = mid + 1;
      else hi = mid;
    }
    if (lo < named.len() && named[lo] == u->offset) continue;
    if (u->unit_type == DW_UT_type || u->unit_type == DW_UT_split_type) continue;
    if (!read_root(u)) continue;
    for (const Range& rg : u->unit_ranges) fallback_index_.push(IndexEntry{rg.lo, rg.hi, u32(i)});
  }
  finish_index(fallback_index_, fallback_maxhi_);
}

bool Context::load_split(Unit* sk) {
  if (sk->split_state) return sk->split_state == 1;
  sk->split_state = 2;
  if (!sk->dwo_id) return false;
  DwoSections d{};
  bool found = false;
  if (has_package_) {
    u64 off[9] = {}, size[9] = {};
    if (package_lookup(package_.cu_index, *sk->dwo_id, off, size)) {
      const DwoSections& p = package_.dwo;
      d.info = slice_of(p.info, off[DW_SECT_INFO], size[DW_SECT_INFO]);
      d.abbrev = slice_of(p.abbrev, off[DW_SECT_ABBREV], size[DW_SECT_ABBREV]);
      d.line = slice_of(p.line, off[DW_SECT_LINE], size[DW_SECT_LINE]);
      d.str_offsets = slice_of(p.str_offsets, off[DW_SECT_STR_OFFSETS], size[DW_SECT_STR_OFFSETS]);
      d.rnglists = slice_of(p.rnglists, off[DW_SECT_RNGLISTS], size[DW_SECT_RNGLISTS]);
      d.loclists = slice_of(p.loclists, off[DW_SECT_LOC], size[DW_SECT_LOC]);
      d.str = p.str;
      found = true;
    }
  }
  if (!found && loader_.load && sk->dwo_name)
    found = loader_.load(loader_.context, sk->comp_dir ? *sk->comp_dir : Bytes(), *sk->dwo_name, &d);
  if (!found) return false;
  auto f = ::alloc::Box<DwarfFile>::make();
  // The unit's addresses and (before version 5) range lists stay in the skeleton's object.
  f->s = Sections{d.abbrev, main_.s.addr, Bytes(), d.info, d.line, Bytes(), d.str, d.str_offsets,
                  main_.s.ranges, d.rnglists, Grow{}, Grow{}, Grow{}};
  f->sup = main_.sup;
  DwarfFile* file = &*f;
  splits_.push(static_cast<::alloc::Box<DwarfFile>&&>(f));
  scan_units(file);
  for (auto& unit : file->units) {
    Unit* u = &*unit;
    if (u->unit_type == DW_UT_type || u->unit_type == DW_UT_split_type) continue;
    u->is_split = true;
    u->skeleton = sk;
    if (!read_root(u)) continue;
    // A version 5 split unit names its id in its header; older ones carry it as an attribute.
    if (u->dwo_id && *u->dwo_id != *sk->dwo_id) continue;
    sk->split = u;
    sk->split_state = 1;
    return true;
  }
  return false;
}

keel::Option<Bytes> Context::function_name(Unit* u, u64 die, bool* linkage) {
  *linkage = false;
  for (int depth = 0; depth < MAX_NAME_REFS && u; ++depth) {
    Reader r = Reader::at(u->file->s.info, die, u->end);
    if (!read_root(u)) return keel::None;
    const Abbrev* a = u->abbrevs->find(r.uleb());
    if (!a) return keel::None;
    Value name, ref;
    bool has_name = false, has_ref = false;
    Encoding enc{u->version, u->addr_size, u->offset_size};
    for (u32 i = 0; i < a->count; ++i) {
      const AttrSpec& s = u->abbrevs->specs[a->first + i];
      Value v;
      if (!read_value(r, s.form, s.implicit, enc, &v)) return keel::None;
      if (s.name == DW_AT_linkage_name || s.name == DW_AT_MIPS_linkage_name) {
        if (auto n = value_string(u, v)) {
          *linkage = true;
          return n;
        }
      } else if (s.name == DW_AT_name) {
        name = v;
        has_name = true;
      } else if ((s.name == DW_AT_abstract_origin || s.name == DW_AT_specification) && is_ref_form(v.form)) {
        ref = v;
        has_ref = true;
      }
    }
    if (has_name) {
      if (auto n = value_string(u, name)) return n;
    }
    if (!has_ref) return keel::None;
    DwarfFile* f = u->file;
    u64 target;
    if (ref.form == DW_FORM_ref_addr) {
      target = ref.u;
    } else if (ref.form == DW_FORM_GNU_ref_alt || ref.form == DW_FORM_ref_sup4 || ref.form == DW_FORM_ref_sup8) {
      f = f->sup;
      target = ref.u;
      if (!f) return keel::None;
    } else {
      target = u->offset + ref.u;
    }
    if (f == u->file && target >= u->die_offset && target < u->end) {
      die = target;
      continue;
    }
    u = find_unit(f, target);
    die = target;
  }
  return keel::None;
}

bool Context::file_path(Unit* u, u64 index, usize* at, usize* len) {
  const LineTable& t = *u->lines;
  // Before version 5 file numbers start at 1, so an empty entry 0 means that no file is known.
  if (index >= t.files.len() || (t.version < 5 && index == 0 && t.files[0].name.len == 0)) return false;
  const LineFile& lf = t.files[index];
  usize start = scratch_.len();
  if (u->comp_dir) append_piece(scratch_, start, *u->comp_dir);
  // Directory 0 stands for the compilation directory, which has been added already. An absolute
  // directory or file name replaces what comes before it.
  if (lf.dir != 0 && lf.dir < t.dirs.len()) append_piece(scratch_, start, t.dirs[lf.dir]);
  append_piece(scratch_, start, lf.name);
  *at = start;
  *len = scratch_.len() - start;
  return true;
}

bool Context::frames_in_unit(Unit* u, u64 addr) {
  if (!read_root(u)) return false;
  // A skeleton's functions live in its split unit; the line table stays with the skeleton.
  Unit* body = u;
  if (u->dwo_id && (u->unit_type == DW_UT_skeleton || u->version < 5) && load_split(u)) body = u->split;
  read_funcs(body);
  if (!u->lines) u->lines = line_table(u);
  // The call chain: the subprogram, then the inlined calls nested in it that cover addr.
  ::alloc::Vec<u32> chain;
  each_covering(body->top, body->top_maxhi, addr, [&](u32 f) {
    chain.push(f);
    return true;
  });
  if (!chain.is_empty()) {
    u32 outer = chain[0];
    for (u32 i = outer + 1; i < body->funcs[outer].subtree_end && i < body->funcs.len();) {
      const Func& f = body->funcs[i];
      if (f.inlined && func_contains(body, f, addr)) {
        chain.push(i);
        ++i;
      } else {
        // Nothing nested in an entry that does not cover addr can cover it.
        i = f.subtree_end > i ? f.subtree_end : i + 1;
      }
    }
  }
  const Row* row = find_row(*u->lines, addr);
  if (chain.is_empty() && !row) return false;

  struct Loc {
    bool file;
    usize at, len;
    u32 line, column;
  };
  auto location = [&](u64 file, u32 line, u32 column) {
    Loc l{false, 0, 0, line, column};
    if (file != FILE_UNKNOWN) l.file = file_path(u, file, &l.at, &l.len);
    return l;
  };
  ::alloc::Vec<Loc> locs;
  Loc inner = row ? location(row->file, row->line, row->column) : Loc{false, 0, 0, 0, 0};
  if (chain.is_empty()) {
    frames_.push(Frame{});
    locs.push(inner);
  }
  for (usize k = chain.len(); k-- > 0;) {
    Frame fr;
    bool linkage;
    fr.name = function_name(body, body->funcs[chain[k]].die, &linkage);
    // The containing function known by its short name only (a lambda's call operator, a
    // member of a local class): the symbol table names it in full.
    fr.short_name = k == 0 && fr.name && !linkage;
    frames_.push(fr);
    if (k + 1 == chain.len()) {
      locs.push(inner);
    } else {
      const Func& callee = body->funcs[chain[k + 1]];
      locs.push(location(callee.call_file, callee.call_line, callee.call_column));
    }
  }
  for (usize i = 0; i < frames_.len(); ++i) {
    const Loc& l = locs[i];
    if (l.file) frames_[i].file = Bytes(scratch_.data() + l.at, l.len);
    if (l.line) frames_[i].line = l.line;
    if (l.column) frames_[i].column = l.column;
  }
  return true;
}

keel::Slice<const Frame> Context::find_frames(u64 addr) {
  frames_.clear();
  scratch_.clear();
  if (!indexed_) build_index();
  ::alloc::Vec<u32> candidates;
  each_covering(unit_index_, unit_maxhi_, addr, [&](u32 item) {
    candidates.push(item);
    return false;
  });
  for (u32 c : candidates) {
    Unit* u = unit_at(&main_, arange_units_[c]);
    if (u && frames_in_unit(u, addr)) return frames_.as_slice();
  }
  // Units the aranges table leaves out, or an address it does not cover.
  if (!fallback_indexed_) build_fallback_index();
  candidates.clear();
  each_covering(fallback_index_, fallback_maxhi_, addr, [&](u32 unit) {
    candidates.push(unit);
    return false;
  });
  for (u32 c : candidates)
    if (frames_in_unit(main_.units[c], addr)) break;
  return frames_.as_slice();
}

}  // namespace hesk::backtrace_vo::symbolize::dwarf
