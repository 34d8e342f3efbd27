// ELF64 reading for symbolisation: checks, sections, notes and the sorted symbol table.
#include "backtrace/elf.h"

#include <elf.h>
#include <stddef.h>
#include <string.h>

#include "keel/slice/sort.h"

namespace hesk::backtrace_vo::symbolize::debuginfo::elf {

namespace {

constexpr usize SECTION_HEADER_SIZE = sizeof(Elf64_Shdr);

// Object::debug_names_: which section-name prefixes occur.
constexpr keel::u8 DEBUG_NAMES = 1;   // ".debug_"
constexpr keel::u8 ZDEBUG_NAMES = 2;  // ".zdebug_"
static_assert(SECTION_HEADER_SIZE == 64);

template <class T>
bool read_at(Bytes data, u64 offset, T* out) {
  if (offset > data.len || data.len - offset < sizeof(T)) return false;
  memcpy(out, data.ptr + offset, sizeof(T));
  return true;
}

// [offset, offset + size) inside data, or none.
keel::Option<Bytes> range(Bytes data, u64 offset, u64 size) {
  if (offset > data.len || size > data.len - offset) return keel::None;
  return Bytes(data.ptr + offset, usize(size));
}

// The NUL-terminated string at `offset` of a string table, without the NUL.
keel::Option<Bytes> c_string_at(Bytes table, u64 offset) {
  if (offset >= table.len) return keel::None;
  const void* nul = memchr(table.ptr + offset, 0, table.len - offset);
  if (!nul) return keel::None;
  return Bytes(table.ptr + offset, usize(static_cast<const keel::u8*>(nul) - (table.ptr + offset)));
}

// DEFLATE expands at most about 1032 times; a larger stated size is a lie that would only
// cost memory.
constexpr u64 MAX_INFLATE_RATIO = 1032;

keel::Option<Bytes> inflate_into(stash::Stash& stash, Bytes compressed, u64 size) {
  if (size == 0 || size / MAX_INFLATE_RATIO > compressed.len) return keel::None;
  auto out = stash.allocate(usize(size));
  if (!out) return keel::None;
  if (!decompress_zlib(compressed, *out)) return keel::None;
  return Bytes(out->ptr, out->len);
}

bool bytes_equal(Bytes a, keel::Str b) { return a.len == b.len && memcmp(a.ptr, b.ptr, a.len) == 0; }

// By address, with the library's unstable sort: in place, no memory beyond the stack.
void sort_by_address(ParsedSym* v, usize n) {
  keel::slice::sort_unstable_by(keel::Slice<ParsedSym>(v, n),
                                [](const ParsedSym& a, const ParsedSym& b) { return a.address < b.address; });
}

// Entry `index` of a symbol table, if it is one that lookups use: a function or object symbol
// defined in some section.
bool kept_symbol(Bytes symtab, Bytes shndx_table, usize index, Elf64_Sym* out) {
  memcpy(out, symtab.ptr + index * sizeof(Elf64_Sym), sizeof *out);
  unsigned type = ELF64_ST_TYPE(out->st_info);
  if (type != STT_FUNC && type != STT_OBJECT) return false;
  u64 shndx = out->st_shndx;
  if (shndx == SHN_XINDEX) {
    u32 real = 0;
    if (!read_at(shndx_table, u64(index) * 4, &real)) return false;
    shndx = real;
  }
  return shndx != SHN_UNDEF;
}

// The kept symbol with the greatest address not above `addr`, by one pass over the table
// (*found false when there is none). False when several kept symbols have that address: which
// of them a lookup finds is decided by their order after sorting.
bool nearest_by_scan(Bytes symtab, Bytes shndx_table, u64 addr, bool* found, Elf64_Sym* best) {
  usize n = symtab.len / sizeof(Elf64_Sym);
  bool have = false, shared = false;
  u64 best_value = 0;
  usize best_index = 0;
  for (usize i = 0; i < n; ++i) {
    // The type and the address first: most entries fail on one of them.
    const keel::u8* e = symtab.ptr + i * sizeof(Elf64_Sym);
    unsigned type = ELF64_ST_TYPE(e[offsetof(Elf64_Sym, st_info)]);
    if (type != STT_FUNC && type != STT_OBJECT) continue;
    u64 value;
    memcpy(&value, e + offsetof(Elf64_Sym, st_value), sizeof value);
    if (value > addr || (have && value < best_value)) continue;
    Elf64_Sym s;
    if (!kept_symbol(symtab, shndx_table, i, &s)) continue;
    if (have && value == best_value) {
      shared = true;
    } else {
      have = true;
      shared = false;
      best_value = value;
      best_index = i;
    }
  }
  *found = have;
  if (have) memcpy(best, symtab.ptr + best_index * sizeof(Elf64_Sym), sizeof *best);
  return !shared;
}

// The kept symbols by address, sorted as one word each: the address above the table index. The
// comparison looks at the address only, so the sort makes the same comparisons, with the same
// outcomes, as on full entries in the same order, and leaves them in the same order; it just
// moves a third of the bytes. False (nothing collected) when an address does not leave room
// for the index.
bool collect_sorted_compact(Bytes symtab, Bytes shndx_table, ::alloc::Vec<ParsedSym>& out) {
  usize n = symtab.len / sizeof(Elf64_Sym);
  if (n == 0) return true;
  unsigned bits = unsigned(64 - __builtin_clzll(u64(n)));  // every index is below 2^bits
  if (bits >= 64) return false;
  u64 index_mask = (u64(1) << bits) - 1;
  ::alloc::Vec<u64> keys;
  keys.reserve(n);
  u64* k = keys.data();
  usize kept = 0;
  for (usize i = 0; i < n; ++i) {
    Elf64_Sym s;
    if (!kept_symbol(symtab, shndx_table, i, &s)) continue;
    if (s.st_value >> (64 - bits) != 0) return false;
    k[kept++] = s.st_value << bits | u64(i);
  }
  keys.set_len(kept);
  keel::slice::sort_unstable_by(keel::Slice<u64>(keys.data(), kept),
                                [bits](u64 a, u64 b) { return (a >> bits) < (b >> bits); });
  out.reserve(kept);
  ParsedSym* o = out.data();
  for (usize j = 0; j < kept; ++j) {
    Elf64_Sym s;
    memcpy(&s, symtab.ptr + (k[j] & index_mask) * sizeof(Elf64_Sym), sizeof s);
    o[j] = ParsedSym{s.st_value, s.st_size, s.st_name};
  }
  out.set_len(kept);
  return true;
}

}  // namespace

keel::Option<Object> Object::parse(Bytes data) {
  Elf64_Ehdr eh;
  if (data.len < sizeof eh || !read_at(data, 0, &eh)) return keel::None;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT)
    return keel::None;
  if (eh.e_shoff == 0 || eh.e_shentsize != SECTION_HEADER_SIZE) return keel::None;

  Elf64_Shdr first;
  if (!read_at(data, eh.e_shoff, &first)) return keel::None;
  u64 count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;  // extended numbering
  u64 strndx = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.sh_link;
  if (count == 0 || count > data.len / SECTION_HEADER_SIZE) return keel::None;
  auto headers = range(data, eh.e_shoff, count * SECTION_HEADER_SIZE);
  if (!headers) return keel::None;

  Object obj;
  obj.data_ = data;
  obj.section_headers_ = *headers;
  obj.section_count_ = usize(count);

  Elf64_Shdr names_hdr;
  if (strndx < count && read_at(obj.section_headers_, strndx * SECTION_HEADER_SIZE, &names_hdr)) {
    if (auto names = range(data, names_hdr.sh_offset, names_hdr.sh_size)) obj.section_names_ = *names;
  }

  // The symbol table: .symtab, or the dynamic symbols when there is no static one.
  keel::Option<Elf64_Shdr> symtab, dynsym;
  Bytes shndx_table;
  for (usize i = 0; i < obj.section_count_; ++i) {
    Elf64_Shdr sh;
    read_at(obj.section_headers_, i * SECTION_HEADER_SIZE, &sh);
    if (sh.sh_name < obj.section_names_.len) {
      const keel::u8* n = obj.section_names_.ptr + sh.sh_name;
      usize left = obj.section_names_.len - sh.sh_name;
      if (left > 7 && memcmp(n, ".debug_", 7) == 0) obj.debug_names_ |= DEBUG_NAMES;
      else if (left > 8 && memcmp(n, ".zdebug_", 8) == 0) obj.debug_names_ |= ZDEBUG_NAMES;
    }
    if (sh.sh_type == SHT_SYMTAB && !symtab) symtab = sh;
    else if (sh.sh_type == SHT_DYNSYM && !dynsym) dynsym = sh;
    else if (sh.sh_type == SHT_SYMTAB_SHNDX) {
      if (auto b = range(data, sh.sh_offset, sh.sh_size)) shndx_table = *b;
    }
  }
  // A static table with nothing beyond its reserved null entry counts as none.
  keel::Option<Elf64_Shdr> table = (symtab && symtab->sh_size >= 2 * sizeof(Elf64_Sym)) ? symtab : dynsym;
  if (table) {
    auto sym_bytes = range(data, table->sh_offset, table->sh_size);
    Elf64_Shdr str_hdr;
    if (sym_bytes && table->sh_link < count &&
        read_at(obj.section_headers_, u64(table->sh_link) * SECTION_HEADER_SIZE, &str_hdr)) {
      if (auto strtab = range(data, str_hdr.sh_offset, str_hdr.sh_size)) obj.strtab_ = *strtab;
      obj.symtab_ = *sym_bytes;
      obj.shndx_table_ = shndx_table;
    }
  }
  return keel::Option<Object>(static_cast<Object&&>(obj));
}

const ::alloc::Vec<ParsedSym>& Object::symbols() const {
  if (syms_collected_) return syms_;
  syms_collected_ = true;
  if (collect_sorted_compact(symtab_, shndx_table_, syms_)) return syms_;
  usize n = symtab_.len / sizeof(Elf64_Sym);
  syms_.reserve(n);  // one allocation: most entries are kept
  ParsedSym* out = syms_.data();
  usize kept = 0;
  for (usize i = 0; i < n; ++i) {
    Elf64_Sym s;
    if (kept_symbol(symtab_, shndx_table_, i, &s)) out[kept++] = ParsedSym{s.st_value, s.st_size, s.st_name};
  }
  syms_.set_len(kept);
  sort_by_address(syms_.data(), syms_.len());
  return syms_;
}

bool Object::has_symbols() const {
  if (syms_collected_) return syms_.len() > 0;
  if (has_symbols_ == 0) {
    has_symbols_ = 2;
    usize n = symtab_.len / sizeof(Elf64_Sym);
    for (usize i = 0; i < n && has_symbols_ == 2; ++i) {
      Elf64_Sym s;
      if (kept_symbol(symtab_, shndx_table_, i, &s)) has_symbols_ = 1;
    }
  }
  return has_symbols_ == 1;
}

keel::Option<usize> Object::find_section(keel::Str name) const {
  const keel::u8* names = section_names_.ptr;
  usize names_len = section_names_.len;
  for (usize i = 0; i < section_count_; ++i) {
    u32 at;  // sh_name, the first field of a header
    memcpy(&at, section_headers_.ptr + i * SECTION_HEADER_SIZE, sizeof at);
    // The name and its NUL, compared in place: no scan for the end of every other name.
    if (at < names_len && names_len - at > name.len && names[at + name.len] == 0 &&
        memcmp(names + at, name.ptr, name.len) == 0)
      return i;
  }
  return keel::None;
}

keel::Option<Bytes> Object::section_bytes(usize index) const {
  Elf64_Shdr sh;
  read_at(section_headers_, index * SECTION_HEADER_SIZE, &sh);
  if (sh.sh_type == SHT_NOBITS) {
    if (sh.sh_flags & SHF_COMPRESSED) return keel::None;
    return Bytes();
  }
  auto bytes = range(data_, sh.sh_offset, sh.sh_size);
  if (!bytes) return keel::None;
  // Compressed sections need the decompressor, which the symbol-table path does not use.
  if (sh.sh_flags & SHF_COMPRESSED) return keel::None;
  return bytes;
}

keel::Option<Bytes> Object::section(keel::Str name) const {
  if (auto i = find_section(name)) return section_bytes(*i);
  return keel::None;
}

// Where the bytes of a debug section are: in place, or as a zlib stream of a stated size.
struct Object::Located {
  Bytes bytes;
  bool compressed;
  u64 size;  // inflated, for a compressed section
};

keel::Option<Object::Located> Object::locate(keel::Str name) const {
  // Objects without debug information are asked for two dozen debug sections: skip the
  // searches that cannot succeed.
  bool debug_name = name.len >= 7 && memcmp(name.ptr, ".debug_", 7) == 0;
  keel::Option<usize> index;
  if (!debug_name || (debug_names_ & DEBUG_NAMES)) index = find_section(name);
  if (!index) {
    // The old format: ".zdebug_" + the rest, "ZLIB", the size as 8 big-endian bytes, the stream.
    if (!debug_name || !(debug_names_ & ZDEBUG_NAMES) || name.len > 120) return keel::None;
    char z[128] = ".zdebug_";
    memcpy(z + 8, name.ptr + 7, name.len - 7);
    auto zi = find_section(keel::Str(z, name.len + 1));
    if (!zi) return keel::None;
    auto bytes = section_bytes(*zi);
    if (!bytes || bytes->len < 12 || memcmp(bytes->ptr, "ZLIB", 4) != 0) return keel::None;
    u64 size = 0;
    for (int i = 4; i < 12; ++i) size = size << 8 | bytes->ptr[i];
    return Located{Bytes(bytes->ptr + 12, bytes->len - 12), true, size};
  }
  Elf64_Shdr sh;
  read_at(section_headers_, *index * SECTION_HEADER_SIZE, &sh);
  if (!(sh.sh_flags & SHF_COMPRESSED)) {
    auto b = section_bytes(*index);
    if (!b) return keel::None;
    return Located{*b, false, 0};
  }
  if (sh.sh_type == SHT_NOBITS) return keel::None;
  auto bytes = range(data_, sh.sh_offset, sh.sh_size);
  Elf64_Chdr ch;
  if (!bytes || bytes->len < sizeof ch) return keel::None;
  memcpy(&ch, bytes->ptr, sizeof ch);
  if (ch.ch_type != ELFCOMPRESS_ZLIB) return keel::None;
  return Located{Bytes(bytes->ptr + sizeof ch, bytes->len - sizeof ch), true, ch.ch_size};
}

keel::Option<Bytes> Object::section(stash::Stash& stash, keel::Str name) const {
  auto l = locate(name);
  if (!l) return keel::None;
  if (!l->compressed) return l->bytes;
  return inflate_into(stash, l->bytes, l->size);
}

keel::Option<DemandSection> Object::section_on_demand(stash::Stash& stash, keel::Str name) const {
  auto l = locate(name);
  if (!l) return keel::None;
  if (!l->compressed) return DemandSection{l->bytes, nullptr};
  if (l->size == 0 || l->size / MAX_INFLATE_RATIO > l->bytes.len) return keel::None;
  auto out = stash.allocate_untouched(usize(l->size));
  if (!out) return keel::None;
  auto inf = Inflation::start(l->bytes, *out);
  if (!inf) return keel::None;
  return DemandSection{Bytes(out->ptr, out->len), stash.keep(static_cast<Inflation&&>(*inf))};
}

keel::Option<Bytes> Object::build_id() const {
  for (usize i = 0; i < section_count_; ++i) {
    Elf64_Shdr sh;
    read_at(section_headers_, i * SECTION_HEADER_SIZE, &sh);
    if (sh.sh_type != SHT_NOTE) continue;
    u64 align;
    if (sh.sh_addralign <= 4) align = 4;
    else if (sh.sh_addralign == 8) align = 8;
    else continue;
    auto notes = range(data_, sh.sh_offset, sh.sh_size);
    if (!notes) continue;
    u64 pos = 0;
    auto pad = [align](u64 v) { return (v + align - 1) & ~(align - 1); };
    while (pos + 12 <= notes->len) {
      u32 namesz, descsz, type;
      memcpy(&namesz, notes->ptr + pos, 4);
      memcpy(&descsz, notes->ptr + pos + 4, 4);
      memcpy(&type, notes->ptr + pos + 8, 4);
      u64 name_at = pos + 12;
      // The descriptor starts at the alignment after the whole header and name.
      u64 desc_at = pos + pad(12 + u64(namesz));
      auto name = range(*notes, name_at, namesz);
      auto desc = range(*notes, desc_at, descsz);
      if (!name || !desc) break;
      Bytes n = *name;
      while (n.len > 0 && n.ptr[n.len - 1] == 0) --n.len;
      if (type == NT_GNU_BUILD_ID && bytes_equal(n, "GNU")) return desc;
      pos = pad(desc_at + u64(descsz));
    }
  }
  return keel::None;
}

keel::Option<Bytes> Object::search_symtab(u64 addr) const {
  usize entries = symtab_.len / sizeof(Elf64_Sym);
  if (!syms_collected_ && scanned_entries_ + entries <= SCAN_PASSES * entries + SCAN_EXTRA_ENTRIES) {
    scanned_entries_ += entries;
    bool found;
    Elf64_Sym s{};
    if (nearest_by_scan(symtab_, shndx_table_, addr, &found, &s)) {
      if (!found || s.st_value + s.st_size < addr) return keel::None;
      return c_string_at(strtab_, s.st_name);
    }
  }
  const ::alloc::Vec<ParsedSym>& syms = symbols();
  usize lo = 0, hi = syms.len();  // first entry with address > addr
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (syms[mid].address <= addr) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return keel::None;
  const ParsedSym& s = syms[lo - 1];
  if (s.address + s.size < addr) return keel::None;
  return c_string_at(strtab_, s.name);
}

}  // namespace hesk::backtrace_vo::symbolize::debuginfo::elf
