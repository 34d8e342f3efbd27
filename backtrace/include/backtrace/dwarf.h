// The library's own DWARF reader (versions 2 to 5): the frames, function names, files, lines
// and columns at an address. Lazy: a unit's functions and line table are read only when an
// address falls in it. Hostile input gives fewer frames, never a read outside the sections.
#pragma once

#include "alloc/boxed.h"
#include "alloc/vec.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace hesk::backtrace_vo::symbolize::dwarf {

using keel::Bytes;
using keel::i64;
using keel::u16;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::usize;

// A section whose bytes become readable front to back on request: a compressed one is
// inflated only as far as the lookups read. `need` makes at least the first `end` bytes
// readable if it can and returns how many are; without it the whole section is readable.
struct Grow {
  void* context = nullptr;
  usize (*need)(void* context, usize end) = nullptr;
};

// The debug sections of one object that the reader uses (it reads no type units or location
// lists); a missing section is empty. The unit, abbreviation and line sections may grow on
// request; the others are readable whole.
struct Sections {
  Bytes abbrev, addr, aranges, info, line, line_str, str, str_offsets, ranges, rnglists;
  Grow info_grow, abbrev_grow, line_grow;
};

// The sections of a split unit's file (".dwo" names) or of a package.
struct DwoSections {
  Bytes abbrev, info, line, str, str_offsets, types, loc, loclists, rnglists;
};

struct PackageSections {
  Bytes cu_index, tu_index;
  DwoSections dwo;
};

// Asked for the file of a split unit (its compilation directory and recorded name); fills the
// sections and returns true, or false to go on without it.
struct SplitLoader {
  void* context = nullptr;
  bool (*load)(void* context, Bytes comp_dir, Bytes name, DwoSections* out) = nullptr;
};

// One level of an inlined call chain. Names and files point into the sections or into the
// context's scratch space, valid until the next lookup.
struct Frame {
  keel::Option<Bytes> name;
  keel::Option<Bytes> file;
  keel::Option<u32> line;
  keel::Option<u32> column;
  // The containing function's name is its plain name, not a linkage name: a mangled
  // symbol-table name for the address, where there is one, is the fuller name.
  bool short_name = false;
};

namespace detail {

struct Value {
  u16 form = 0;
  u64 u = 0;
  i64 s = 0;
  Bytes b;
};

struct AttrSpec {
  u16 name;
  u16 form;
  i64 implicit;
};

struct Abbrev {
  u64 code;
  u16 tag;
  bool children;
  u32 first;  // index in Abbrevs::specs
  u32 count;
};

struct Abbrevs {
  ::alloc::Vec<Abbrev> decls;  // sorted by code
  ::alloc::Vec<AttrSpec> specs;
  const Abbrev* find(u64 code) const;
};

struct Range {
  u64 lo, hi;
};

struct Func {
  u64 die;  // offset of its entry in the unit's info bytes
  u32 range_first, range_count;
  u32 subtree_end;  // one past the last function nested in it
  u32 call_file, call_line, call_column;
  bool inlined;
};

struct IndexEntry {
  u64 lo, hi;
  u32 item;
};

struct Row {
  u64 addr;
  u32 line;
  u16 file;  // FILE_UNKNOWN when it does not fit
  u16 column;
};
inline constexpr u16 FILE_UNKNOWN = 0xffff;

struct Sequence {
  u64 lo, hi;
  u32 first, count;
};

struct LineFile {
  Bytes name;
  u64 dir;
};

struct LineTable {
  ::alloc::Vec<Sequence> seqs;  // sorted by lo
  ::alloc::Vec<Row> rows;
  ::alloc::Vec<Bytes> dirs;
  ::alloc::Vec<LineFile> files;
  u8 version = 0;
};

struct DwarfFile;

struct Unit {
  DwarfFile* file;
  u64 offset, die_offset, end;
  u8 version, unit_type, addr_size, offset_size;
  u64 abbrev_offset;
  keel::Option<u64> dwo_id;
  const Abbrevs* abbrevs = nullptr;

  u8 root_state = 0;  // 0 unread, 1 read, 2 bad
  bool is_split = false;
  keel::Option<Bytes> name, comp_dir, dwo_name;
  u64 low_pc = 0;
  keel::Option<u64> stmt_list;
  u64 str_offsets_base = 0, addr_base = 0, rnglists_base = 0, ranges_base = 0;
  ::alloc::Vec<Range> unit_ranges;

  u8 funcs_state = 0;
  ::alloc::Vec<Func> funcs;
  ::alloc::Vec<Range> ranges;
  ::alloc::Vec<IndexEntry> top;
  ::alloc::Vec<u64> top_maxhi;

  LineTable* lines = nullptr;  // shared by the units with the same program

  u8 split_state = 0;  // 0 not tried, 1 loaded, 2 none
  Unit* split = nullptr;
  Unit* skeleton = nullptr;
};

struct AbbrevSlot {
  u64 offset;
  ::alloc::Box<Abbrevs> table;
};

struct LineSlot {
  u64 offset;
  ::alloc::Box<LineTable> table;
};

struct DwarfFile {
  Sections s;
  bool scanned = false;  // every unit header read (otherwise only those asked for by offset)
  ::alloc::Vec<::alloc::Box<Unit>> owned;  // in the order read
  ::alloc::Vec<Unit*> units;               // by offset
  ::alloc::Vec<AbbrevSlot> abbrevs;
  // Direct-mapped by offset: position in `abbrevs` + 1, or 0. A collision only means one
  // more parse, bounded by the entry budget below.
  static constexpr usize ABBREV_SLOTS = 256;
  u32 abbrev_slot[ABBREV_SLOTS] = {};
  usize abbrev_entries = 0;  // parsed so far, to bound what hostile offsets can cost
  ::alloc::Vec<LineSlot> line_tables;
  DwarfFile* sup = nullptr;
};

}  // namespace detail

class HESK_EXPORT Context {
 public:
  static ::alloc::Box<Context> build(const Sections& main, const Sections* sup, const PackageSections* package,
                                     SplitLoader loader);
  // The frames at an object-relative address, innermost inlined call first.
  keel::Slice<const Frame> find_frames(u64 addr);

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  detail::DwarfFile main_;
  ::alloc::Box<detail::DwarfFile> sup_;
  PackageSections package_{};
  bool has_package_ = false;
  SplitLoader loader_;
  bool indexed_ = false;
  // Units by address from the aranges table; items index `arange_units_`, the units' offsets,
  // so that a lookup reads only the header and entries of the unit it lands in.
  ::alloc::Vec<detail::IndexEntry> unit_index_;
  ::alloc::Vec<u64> unit_maxhi_;
  ::alloc::Vec<u64> arange_units_;
  // The other units by the ranges of their root entries, built at the first address that the
  // aranges table leaves without frames; items index the file's unit list.
  bool fallback_indexed_ = false;
  ::alloc::Vec<detail::IndexEntry> fallback_index_;
  ::alloc::Vec<u64> fallback_maxhi_;
  ::alloc::Vec<::alloc::Box<detail::DwarfFile>> splits_;
  ::alloc::Vec<Frame> frames_;
  ::alloc::Vec<u8> scratch_;

  void build_index();
  void build_fallback_index();
  bool load_split(detail::Unit* skeleton);
  bool frames_in_unit(detail::Unit* u, u64 addr);
  // Its linkage name, else its plain name (`*linkage` tells which), following references.
  keel::Option<Bytes> function_name(detail::Unit* u, u64 die, bool* linkage);
  // Appends the path of a line-table file to the scratch space: (offset, length).
  bool file_path(detail::Unit* u, u64 index, usize* at, usize* len);
};

}  // namespace hesk::backtrace_vo::symbolize::dwarf
