// hesk::backtrace_vo::symbolize::debuginfo::elf: the library's own reading of ELF objects:
// header checks, sections, the build id and the sorted symbol table.
#pragma once

#include "alloc/vec.h"
#include "backtrace/stash.h"
#include "keel/option.h"
#include "keel/slice.h"
#include "keel/str/str.h"

namespace hesk::backtrace_vo::symbolize::debuginfo::elf {

using keel::Bytes;
using keel::u32;
using keel::u64;
using keel::usize;

struct ParsedSym {
  u64 address;
  u64 size;
  u32 name;  // offset in the symbol string table
};

// A section whose bytes become readable front to back on request: `inflation` is null when
// all of `bytes` is there, else the inflation that fills them as far as asked.
struct DemandSection {
  Bytes bytes;
  Inflation* inflation;
};

// A parsed 64-bit little-endian ELF file over bytes that outlive it (a file mapping).
class HESK_EXPORT Object {
 public:
  // None unless the bytes are a well-formed ELF64 LSB version-1 file whose section header
  // table lies inside them.
  static keel::Option<Object> parse(Bytes data);

  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;

  // The bytes of the named section; an empty span for an uncompressed SHT_NOBITS section.
  // Compressed sections are not inflated here and give none.
  keel::Option<Bytes> section(keel::Str name) const;
  // The same, with SHF_COMPRESSED sections and ".zdebug_" stand-ins of ".debug_" sections
  // inflated into the stash.
  keel::Option<Bytes> section(stash::Stash& stash, keel::Str name) const;
  // The same, with a compressed section inflated only as far as its reader asks (into the
  // stash, which keeps the inflation).
  keel::Option<DemandSection> section_on_demand(stash::Stash& stash, keel::Str name) const;
  keel::Option<Bytes> build_id() const;
  // The name of the function or object symbol covering `addr` (its end included).
  keel::Option<Bytes> search_symtab(u64 addr) const;

  usize symbol_count() const { return symbols().len(); }
  // Whether any function or object symbol is kept, without collecting or sorting them.
  bool has_symbols() const;
  Bytes data() const { return data_; }
  // Whether any section name starts with ".debug_" or ".zdebug_".
  bool has_debug_sections() const { return debug_names_ != 0; }

 private:
  Object() = default;
  Bytes data_;
  Bytes section_headers_;  // e_shnum entries of 64 bytes
  usize section_count_ = 0;
  Bytes section_names_;    // the section-name string table
  keel::u8 debug_names_ = 0;  // whether names start with ".debug_" (1) or ".zdebug_" (2)
  Bytes strtab_;           // the symbol string table
  Bytes symtab_;           // the symbol table's entries
  Bytes shndx_table_;      // SHT_SYMTAB_SHNDX, for extended section indexes
  // The kept symbols, sorted by address: collected when the first lookups are done, since
  // objects whose names come from debug information never need them. Until then lookups scan
  // the table: a backtrace usually has only a few frames in each object, and in a fresh process
  // the sort costs more in new heap pages than in comparisons. Scanning stops once the entries
  // read reach about eight passes over the table (more for small tables). A lookup whose
  // nearest address several symbols share always goes through the sorted entries, whose order
  // decides which of them is found.
  static constexpr usize SCAN_PASSES = 8;
  static constexpr usize SCAN_EXTRA_ENTRIES = 4096;
  mutable bool syms_collected_ = false;
  mutable usize scanned_entries_ = 0;
  mutable keel::u8 has_symbols_ = 0;  // 0 not known yet, 1 yes, 2 no
  mutable ::alloc::Vec<ParsedSym> syms_;
  const ::alloc::Vec<ParsedSym>& symbols() const;

  keel::Option<Bytes> section_bytes(usize index) const;
  struct Located;
  keel::Option<Located> locate(keel::Str name) const;
  keel::Option<usize> find_section(keel::Str name) const;
};

// Inflates a zlib stream into exactly `output`: true only when the stream ends, its check
// matches, all of the input is consumed and all of the output is filled.
HESK_EXPORT bool decompress_zlib(Bytes input, keel::BytesMut output);

}  // namespace hesk::backtrace_vo::symbolize::debuginfo::elf
