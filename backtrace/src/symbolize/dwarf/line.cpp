// DWARF line programs (versions 2 to 5): the header's directory and file tables and the rows
// of every sequence, sorted for lookup.
#include "read.h"

namespace hesk::backtrace_vo::symbolize::dwarf::detail {

namespace {

enum : u64 { DW_LNCT_path = 1, DW_LNCT_directory_index = 2 };

// One entry of a version 5 directory or file table, as (path, directory index).
bool read_entry(Reader& r, const Unit* u, Encoding enc, const u64* formats, usize nformats, Bytes* path, u64* dir) {
  *path = Bytes();
  *dir = 0;
  for (usize i = 0; i < nformats; ++i) {
    Value v;
    if (!read_value(r, u16(formats[2 * i + 1]), 0, enc, &v)) return false;
    if (formats[2 * i] == DW_LNCT_path) {
      if (auto s = value_string(u, v)) *path = *s;
    } else if (formats[2 * i] == DW_LNCT_directory_index) {
      *dir = v.u;
    }
  }
  return true;
}

constexpr usize MAX_FORMATS = 16;

}  // namespace

bool parse_line_table(Unit* u, LineTable* t) {
  if (!u->stmt_list) return false;
  Bytes sec = u->file->s.line;
  Reader r = Reader::at(sec, *u->stmt_list);
  u8 offset_size;
  u64 len = r.initial_length(&offset_size);
  if (r.bad || len > r.left()) return false;
  r.end = r.p + len;
  u16 version = r.half();
  if (version < 2 || version > 5) return false;
  t->version = u8(version);
  u8 addr_size = u->addr_size;
  if (version >= 5) {
    addr_size = r.byte();
    r.byte();  // segment selector size
    // Addresses are read into 64 bits: a wider one makes the header malformed.
    if (addr_size > 8) return false;
  }
  u64 header_len = r.fixed(offset_size);
  if (r.bad || header_len > r.left()) return false;
  const u8* program = r.p + header_len;
  u8 min_inst = r.byte();
  if (version >= 4) r.byte();  // maximum operations per instruction (VLIW only)
  bool default_stmt = r.byte() != 0;
  (void)default_stmt;
  i64 line_base = i64(int8_t(r.byte()));
  u8 line_range = r.byte();
  u8 opcode_base = r.byte();
  if (r.bad || line_range == 0 || opcode_base == 0) return false;
  u8 std_lengths[256] = {};
  for (unsigned i = 1; i < opcode_base; ++i) std_lengths[i] = r.byte();
  Encoding enc{u8(version), addr_size, offset_size};

  if (version < 5) {
    t->dirs.push(u->comp_dir ? *u->comp_dir : Bytes());  // index 0: the compilation directory
    for (;;) {
      Bytes d = r.cstr();
      if (r.bad || d.len == 0) break;
      t->dirs.push(d);
    }
    t->files.push(LineFile{u->name ? *u->name : Bytes(), 0});  // index 0: the unit's own file
    for (;;) {
      Bytes name = r.cstr();
      if (r.bad || name.len == 0) break;
      u64 dir = r.uleb();
      r.uleb();
      r.uleb();
      t->files.push(LineFile{name, dir});
    }
  } else {
    for (int table = 0; table < 2; ++table) {
      u64 formats[2 * MAX_FORMATS];
      usize nformats = r.byte();
      if (nformats > MAX_FORMATS) return false;
      for (usize i = 0; i < 2 * nformats; ++i) formats[i] = r.uleb();
      u64 count = r.uleb();
      if (r.bad) return false;
      for (u64 i = 0; i < count && !r.bad; ++i) {
        Bytes path;
        u64 dir;
        if (!read_entry(r, u, enc, formats, nformats, &path, &dir)) return false;
        if (table == 0) t->dirs.push(path);
        else t->files.push(LineFile{path, dir});
        if (nformats == 0) break;  // entries of no bytes: do not loop on a huge count
      }
    }
  }

  // The program.
  Reader p;
  p.p = program;
  p.end = r.end;
  if (program > r.end) return false;
  u64 addr = 0;
  u64 file = 1, line = 1, column = 0;
  usize seq_first = t->rows.len();
  bool sorted = true;
  auto emit = [&] {
    u16 f = file < FILE_UNKNOWN ? u16(file) : FILE_UNKNOWN;
    u16 c = column <= 0xffff ? u16(column) : u16(0);
    if (t->rows.len() > seq_first) {
      Row& last = t->rows.back();
      if (addr < last.addr) sorted = false;
      // A row that repeats the previous location answers every lookup the same way.
      if (last.line == u32(line) && last.file == f && last.column == c && addr >= last.addr) return;
      // Of rows at one address the last one counts.
      if (last.addr == addr) {
        last = Row{addr, u32(line), f, c};
        return;
      }
    }
    t->rows.push(Row{addr, u32(line), f, c});
  };
  auto end_sequence = [&] {
    usize n = t->rows.len() - seq_first;
    // A sequence whose addresses go backwards is not usable for lookup.
    if (n > 0 && sorted && addr >= t->rows[seq_first].addr)
      t->seqs.push(Sequence{t->rows[seq_first].addr, addr, u32(seq_first), u32(n)});
    else
      t->rows.truncate(seq_first);
    seq_first = t->rows.len();
    sorted = true;
    addr = 0;
    file = 1;
    line = 1;
    column = 0;
  };
  while (!p.empty() && !p.bad) {
    u8 op = p.byte();
    if (op >= opcode_base) {
      u8 adj = u8(op - opcode_base);
      addr += u64(adj / line_range) * min_inst;
      line += u64(line_base + adj % line_range);
      emit();
      continue;
    }
    switch (op) {
      case 0: {
        u64 n = p.uleb();
        if (p.bad || n == 0 || n > p.left()) {
          p.bad = true;
          break;
        }
        Reader ext;
        ext.p = p.p;
        ext.end = p.p + n;
        p.p += n;
        u8 sub = ext.byte();
        if (sub == 1) end_sequence();
        else if (sub == 2) addr = ext.fixed(addr_size);
        else if (sub == 3 && version < 5) {
          Bytes name = ext.cstr();
          u64 dir = ext.uleb();
          if (!ext.bad) t->files.push(LineFile{name, dir});
        }
        break;
      }
      case 1: emit(); break;
      case 2: addr += p.uleb() * min_inst; break;
      case 3: line += u64(p.sleb()); break;
      case 4: file = p.uleb(); break;
      case 5: column = p.uleb(); break;
      case 6: case 7: case 10: case 11: break;
      case 8: addr += u64((255 - opcode_base) / line_range) * min_inst; break;
      case 9: addr += p.half(); break;
      case 12: p.uleb(); break;
      default:
        for (unsigned i = 0; i < std_lengths[op]; ++i) p.uleb();
    }
  }
  t->rows.truncate(seq_first);  // a sequence without its end is dropped
  heap_sort(t->seqs.data(), t->seqs.len(), [](const Sequence& a, const Sequence& b) { return a.lo < b.lo; });
  t->rows.shrink_to_fit();
  return true;
}

const Row* find_row(const LineTable& t, u64 addr) {
  // The last sequence starting at or below addr that covers it; sequences rarely overlap, so
  // only a few are looked at before one starting further down cannot reach addr.
  usize lo = 0, hi = t.seqs.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (t.seqs[mid].lo <= addr) lo = mid + 1;
    else hi = mid;
  }
  for (usize i = lo, tries = 0; i-- > 0 && tries < 64; ++tries) {
    const Sequence& s = t.seqs[i];
    if (addr >= s.hi) continue;
    const Row* rows = t.rows.data() + s.first;
    usize a = 0, b = s.count;  // first row above addr
    while (a < b) {
      usize mid = a + (b - a) / 2;
      if (rows[mid].addr <= addr) a = mid + 1;
      else b = mid;
    }
    if (a == 0) continue;
    return &rows[a - 1];
  }
  return nullptr;
}

}  // namespace hesk::backtrace_vo::symbolize::dwarf::detail
