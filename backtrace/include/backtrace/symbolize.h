// Symbol resolution: which loaded object holds an address, and the names it has there.
// Not thread-safe: callers hold the process-wide backtrace lock.
#pragma once

#include <type_traits>

#include "alloc/vec.h"
#include "backtrace/elf.h"
#include "backtrace/stash.h"
#include "hesk/ffi/os_str.h"
#include "keel/option.h"

namespace hesk::backtrace_vo::symbolize {

using keel::usize;

namespace debuginfo {

struct LibrarySegment {
  usize stated_virtual_memory_address;  // p_vaddr
  usize len;                            // p_memsz
};

struct Library {
  ffi::OsString name;  // empty when unknown
  ::alloc::Vec<LibrarySegment> segments;
  usize bias;          // dlpi_addr
};

// Opaque here: the debug information of one object (resolve.cpp).
struct Mapping;

// The libraries loaded when the cache was created, main program first.
HESK_EXPORT ::alloc::Vec<Library> collect_libraries();

// Number of parsed objects kept, most recently used first.
inline constexpr usize MAPPINGS_CACHE_SIZE = 4;

// Testing hooks: how many mappings are cached and which library each one is for.
HESK_EXPORT usize cached_mapping_count();
HESK_EXPORT keel::Option<usize> cached_mapping_library(usize position);

// "/usr/lib/debug/.build-id/xx/yyyy.debug" for a build id of at least 2 bytes, when the debug
// directory exists.
HESK_EXPORT keel::Option<ffi::OsString> locate_build_id(keel::Bytes build_id);

}  // namespace debuginfo

// One resolved symbol: from debug information (Frame) or from the symbol table (Symtab).
struct Symbol {
  enum class Kind { Frame, Symtab } kind;
  usize addr;                          // object-relative lookup address
  keel::Option<keel::Bytes> name;      // raw, undemangled
  keel::Option<keel::Bytes> filename;  // file of the location, when known
  keel::Option<keel::u32> lineno;
  keel::Option<keel::u32> colno;

  // Symbol { name: .., addr: .., lineno: .. }, each field when it is known.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

using SymbolCallback = void (*)(void* context, const Symbol& symbol);

// Reports the symbols at `addr` (a return address: the lookup uses addr - 1 unless it is 0),
// innermost inlined level first. The symbol data stays valid until the next call.
HESK_EXPORT void resolve(usize addr, SymbolCallback cb, void* context);

template <class F>
void resolve(usize addr, F&& f) {
  using Fn = std::remove_reference_t<F>;
  resolve(addr, [](void* c, const Symbol& s) { (*static_cast<Fn*>(c))(s); }, const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace hesk::backtrace_vo::symbolize
