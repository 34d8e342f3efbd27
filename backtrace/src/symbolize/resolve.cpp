// The library list, the cache of mapped objects with their debug information (from the object
// itself or from a debug file), and resolution through DWARF and the symbol table.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include "alloc/boxed.h"
#include "backtrace/dwarf.h"
#include "backtrace/maps.h"
#include "backtrace/print.h"
#include "backtrace/symbolize.h"
#include "hesk/sys/common/small_c_string.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/traits.h"

namespace hesk::backtrace_vo::symbolize {

namespace debuginfo {

namespace {

using keel::Bytes;

// The path of the running executable, from "/proc/self/exe".
keel::Option<ffi::OsString> current_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || usize(n) >= sizeof buf) return keel::None;
  return ffi::OsString::from(ffi::OsStr(Bytes(reinterpret_cast<const keel::u8*>(buf), usize(n))));
}

ffi::OsString exe_or_empty() {
  auto exe = current_exe();
  return exe ? static_cast<ffi::OsString&&>(*exe) : ffi::OsString();
}

// The main program of a position-independent executable has no name in the loader's list:
// find the mapping that holds its base address.
ffi::OsString name_from_maps(usize addr) {
  ffi::OsString path;
  if (parse_running_mmaps::find_self_pathname(addr, &path) == parse_running_mmaps::Lookup::Found) return path;
  return exe_or_empty();
}

int collect_one(struct dl_phdr_info* info, size_t, void* data) {
  auto* libs = static_cast<::alloc::Vec<Library>*>(data);
  Library lib{ffi::OsString(), ::alloc::Vec<LibrarySegment>(), usize(info->dlpi_addr)};
  bool unnamed = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  if (info->dlpi_addr == 0) lib.name = exe_or_empty();
  else if (libs->is_empty() && unnamed) lib.name = name_from_maps(usize(info->dlpi_addr));
  else if (!unnamed) lib.name = ffi::OsString::from(keel::Str::from_cstr(info->dlpi_name));
  if (info->dlpi_phdr != nullptr) {
    lib.segments.reserve(info->dlpi_phnum);  // one allocation per object
    for (usize i = 0; i < info->dlpi_phnum; ++i)
      lib.segments.push(LibrarySegment{usize(info->dlpi_phdr[i].p_vaddr), usize(info->dlpi_phdr[i].p_memsz)});
  }
  libs->push(static_cast<Library&&>(lib));
  return 0;
}

}  // namespace

struct Mapping {
  Mmap map;
  elf::Object object;
  ::alloc::Box<stash::Stash> stash;
  keel::Option<elf::Object> debug_object;  // a separate debug file's, in the stash
  ::alloc::Box<dwarf::Context> context;

  // The symbol table of the debug file when it has one (installed libraries keep only their
  // dynamic symbols), else the object's own.
  keel::Option<Bytes> search_symtab(keel::u64 addr) const {
    if (debug_object && debug_object->has_symbols())
      if (auto n = debug_object->search_symtab(addr)) return n;
    return object.search_symtab(addr);
  }
};

namespace {

struct Cache {
  ::alloc::Vec<Library> libraries;
  unsigned long long adds = 0, subs = 0;  // the loader's counters when the list was collected
  struct Entry {
    usize library;
    Mapping mapping;
  };
  ::alloc::Vec<Entry> mappings;  // most recently used first
};

Cache* CACHE = nullptr;

struct LoadCounts {
  unsigned long long adds = 0, subs = 0;
};

int read_counts(struct dl_phdr_info* info, size_t size, void* data) {
  auto* c = static_cast<LoadCounts*>(data);
  if (size >= offsetof(struct dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
    c->adds = info->dlpi_adds;
    c->subs = info->dlpi_subs;
  }
  return 1;
}

LoadCounts load_counts() {
  LoadCounts c;
  dl_iterate_phdr(read_counts, &c);
  return c;
}

Cache& cache() {
  if (!CACHE) {
    auto c = ::alloc::Box<Cache>::make();
    c->mappings.reserve(MAPPINGS_CACHE_SIZE);
    LoadCounts n = load_counts();
    c->libraries = collect_libraries();
    c->adds = n.adds;
    c->subs = n.subs;
    CACHE = c.into_raw();
  }
  return *CACHE;
}

// Objects loaded or unloaded since the list was collected: collect it again, keeping the
// mappings of the libraries that are still there. False when nothing changed.
bool refresh_libraries(Cache& c) {
  LoadCounts n = load_counts();
  if (n.adds == c.adds && n.subs == c.subs) return false;
  ::alloc::Vec<Library> fresh = collect_libraries();
  c.adds = n.adds;
  c.subs = n.subs;
  for (usize p = c.mappings.len(); p-- > 0;) {
    const Library& old = c.libraries[c.mappings[p].library];
    usize now = 0;
    while (now < fresh.len() && !(fresh[now].bias == old.bias && fresh[now].name == old.name)) ++now;
    if (now < fresh.len()) c.mappings[p].library = now;
    else c.mappings.remove(p);
  }
  c.libraries = static_cast<::alloc::Vec<Library>&&>(fresh);
  return true;
}

// 0 until tested, then 1 when the debug directory exists and 2 when it does not.
keel::u8 DEBUG_PATH_EXISTS = 0;

bool debug_path_exists() {
  keel::u8 state = DEBUG_PATH_EXISTS;
  if (state == 0) {
    struct stat st;
    state = (::stat("/usr/lib/debug", &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 2;
    DEBUG_PATH_EXISTS = state;
  }
  return state == 1;
}

// Path helpers over raw bytes: the debug-file search builds a handful of short paths.
using PathBuf = ::alloc::Vec<keel::u8>;

void push_bytes(PathBuf& p, Bytes b) { p.extend_from_slice(b); }
void push_str(PathBuf& p, const char* s) { p.extend_from_slice(Bytes(reinterpret_cast<const keel::u8*>(s), strlen(s))); }
ffi::OsStr as_os(const PathBuf& p) { return ffi::OsStr(p.as_slice()); }

bool is_regular_file(const PathBuf& p) {
  auto r = sys::common::with_c_string(p.as_slice(), [](const char* c) {
    struct stat st;
    return ::stat(c, &st) == 0 && S_ISREG(st.st_mode);
  });
  return r.is_ok() && r.value();
}

// The canonical form of a path, or none.
keel::Option<PathBuf> canonical(Bytes path) {
  char buf[4096];
  if (path.len >= sizeof buf || memchr(path.ptr, 0, path.len)) return keel::None;
  memcpy(buf, path.ptr, path.len);
  buf[path.len] = 0;
  char* real = ::realpath(buf, nullptr);
  if (!real) return keel::None;
  PathBuf out;
  push_str(out, real);
  ::free(real);
  return out;
}

// The directory part of a canonical path (without the final component).
Bytes parent_of(const PathBuf& p) {
  usize n = p.len();
  while (n > 0 && p[n - 1] != '/') --n;
  if (n > 1) --n;  // keep "/" for a file in the root
  return Bytes(p.data(), n);
}

// Bytes of a section up to its first NUL, and the rest after it.
bool split_at_nul(Bytes b, Bytes* head, Bytes* tail) {
  const void* nul = memchr(b.ptr, 0, b.len);
  if (!nul) return false;
  usize n = usize(static_cast<const keel::u8*>(nul) - b.ptr);
  *head = Bytes(b.ptr, n);
  *tail = Bytes(b.ptr + n + 1, b.len - n - 1);
  return true;
}

keel::Option<Bytes> progbits_section(const elf::Object& o, const char* name) {
  auto s = o.section(keel::Str::from_cstr(name));
  if (!s || s->ptr == nullptr) return keel::None;  // SHT_NOBITS gives an empty span
  return s;
}

Bytes section_or_empty(const elf::Object& o, stash::Stash& st, const char* name) {
  auto s = o.section(st, keel::Str::from_cstr(name));
  return s ? *s : Bytes();
}

usize grow_inflation(void* inflation, usize end) { return static_cast<Inflation*>(inflation)->reach(end); }

// A section that the reader makes readable as far as it reads: a compressed one is inflated
// only that far.
Bytes growing_section(const elf::Object& o, stash::Stash& st, const char* name, dwarf::Grow* grow) {
  auto s = o.section_on_demand(st, keel::Str::from_cstr(name));
  if (!s) return Bytes();
  if (s->inflation) *grow = dwarf::Grow{s->inflation, grow_inflation};
  return s->bytes;
}

// The units, their abbreviations and line programs are read only for the units that the looked
// up addresses fall in, so those sections grow on request.
dwarf::Sections dwarf_sections(const elf::Object& o, stash::Stash& st) {
  dwarf::Sections s{};
  s.abbrev = growing_section(o, st, ".debug_abbrev", &s.abbrev_grow);
  s.addr = section_or_empty(o, st, ".debug_addr");
  s.aranges = section_or_empty(o, st, ".debug_aranges");
  s.info = growing_section(o, st, ".debug_info", &s.info_grow);
  s.line = growing_section(o, st, ".debug_line", &s.line_grow);
  s.line_str = section_or_empty(o, st, ".debug_line_str");
  s.str = section_or_empty(o, st, ".debug_str");
  s.str_offsets = section_or_empty(o, st, ".debug_str_offsets");
  s.ranges = section_or_empty(o, st, ".debug_ranges");
  s.rnglists = section_or_empty(o, st, ".debug_rnglists");
  return s;
}

dwarf::DwoSections dwo_sections(const elf::Object& o, stash::Stash& st) {
  return dwarf::DwoSections{
      section_or_empty(o, st, ".debug_abbrev.dwo"),      section_or_empty(o, st, ".debug_info.dwo"),
      section_or_empty(o, st, ".debug_line.dwo"),        section_or_empty(o, st, ".debug_str.dwo"),
      section_or_empty(o, st, ".debug_str_offsets.dwo"), section_or_empty(o, st, ".debug_types.dwo"),
      section_or_empty(o, st, ".debug_loc.dwo"),         section_or_empty(o, st, ".debug_loclists.dwo"),
      section_or_empty(o, st, ".debug_rnglists.dwo")};
}

// Maps a file into the stash and parses it.
keel::Option<elf::Object> map_object(stash::Stash& st, ffi::OsStr path) {
  auto m = Mmap::map(path);
  if (!m) return keel::None;
  Bytes b = st.cache_mmap(static_cast<Mmap&&>(*m));
  return elf::Object::parse(b);
}

// A split unit's file: its directory joined with its name (an absolute name stands alone).
bool load_split_unit(void* context, Bytes comp_dir, Bytes name, dwarf::DwoSections* out) {
  auto* st = static_cast<stash::Stash*>(context);
  PathBuf path;
  if (name.len == 0 || name.ptr[0] != '/') {
    push_bytes(path, comp_dir);
    if (path.len() > 0 && path.back() != '/') path.push('/');
  }
  push_bytes(path, name);
  auto obj = map_object(*st, as_os(path));
  if (!obj) return false;
  *out = dwo_sections(*obj, *st);
  return true;
}

// The package beside an object: its path with ".dwp" after the extension (or as it).
keel::Option<dwarf::PackageSections> load_package(stash::Stash& st, ffi::OsStr lib_path) {
  PathBuf path;
  push_bytes(path, lib_path.as_bytes());
  push_str(path, ".dwp");
  auto obj = map_object(st, as_os(path));
  if (!obj) return keel::None;
  return dwarf::PackageSections{section_or_empty(*obj, st, ".debug_cu_index"),
                                section_or_empty(*obj, st, ".debug_tu_index"), dwo_sections(*obj, st)};
}

::alloc::Box<dwarf::Context> make_context(const elf::Object& debug, const elf::Object* sup, stash::Stash& st,
                                          ffi::OsStr lib_path) {
  auto package = load_package(st, lib_path);
  // Without debug sections there are no units, so no frames, whatever a package holds: the
  // lookups go to the symbol table, as with a context that finds nothing.
  if (!debug.has_debug_sections()) return ::alloc::Box<dwarf::Context>();
  dwarf::Sections main = dwarf_sections(debug, st);
  dwarf::Sections sup_sections;
  if (sup) sup_sections = dwarf_sections(*sup, st);
  return dwarf::Context::build(main, sup ? &sup_sections : nullptr, package ? &*package : nullptr,
                               dwarf::SplitLoader{&st, load_split_unit});
}

// The supplementary file named by a debug file's ".gnu_debugaltlink", kept only when its
// build id is the recorded one.
keel::Option<elf::Object> load_supplementary(const elf::Object& debug, Bytes debug_path, stash::Stash& st) {
  auto link = progbits_section(debug, ".gnu_debugaltlink");
  Bytes name, id;
  if (!link || !split_at_nul(*link, &name, &id) || name.len == 0) return keel::None;
  PathBuf path;
  bool found = false;
  if (name.ptr[0] == '/') {
    push_bytes(path, name);
    found = is_regular_file(path);
  } else if (auto real = canonical(debug_path)) {
    push_bytes(path, parent_of(*real));
    path.push('/');
    push_bytes(path, name);
    found = is_regular_file(path);
  }
  if (!found) {
    auto by_id = locate_build_id(id);
    if (!by_id) return keel::None;
    path.clear();
    push_bytes(path, by_id->as_bytes());
  }
  auto sup = map_object(st, as_os(path));
  if (!sup) return keel::None;
  auto sup_id = sup->build_id();
  if (!sup_id || sup_id->len != id.len || memcmp(sup_id->ptr, id.ptr, id.len) != 0) return keel::None;
  return sup;
}

// Uses the debug file at `debug_path` for the mapping; false if it is not an ELF file.
bool new_debug(Mapping& m, ffi::OsStr lib_path, const PathBuf& debug_path) {
  auto debug = map_object(*m.stash, as_os(debug_path));
  if (!debug) return false;
  auto sup = load_supplementary(*debug, debug_path.as_slice(), *m.stash);
  m.context = make_context(*debug, sup ? &*sup : nullptr, *m.stash, lib_path);
  m.debug_object = static_cast<elf::Object&&>(*debug);
  return true;
}

// The places a ".gnu_debuglink" name is looked for, in order.
bool try_debug_link(Mapping& m, ffi::OsStr lib_path) {
  auto link = progbits_section(m.object, ".gnu_debuglink");
  Bytes name, rest;
  if (!link || !split_at_nul(*link, &name, &rest) || name.len == 0) return false;
  // The CRC follows at the next multiple of 4; it is not checked.
  if (link->len < ((name.len + 1 + 3) & ~usize(3)) + 4) return false;
  auto real = canonical(lib_path.as_bytes());
  if (!real) return false;
  Bytes parent = parent_of(*real);
  auto join = [&](PathBuf& p, const char* middle) {
    push_bytes(p, parent);
    if (p.len() > 0 && p.back() != '/') p.push('/');
    push_str(p, middle);
    push_bytes(p, name);
  };
  PathBuf beside;
  join(beside, "");
  if (!(beside.len() == real->len() && memcmp(beside.data(), real->data(), beside.len()) == 0) &&
      is_regular_file(beside) && new_debug(m, lib_path, beside))
    return true;
  PathBuf hidden;
  join(hidden, ".debug/");
  if (is_regular_file(hidden) && new_debug(m, lib_path, hidden)) return true;
  if (debug_path_exists()) {
    PathBuf global;
    push_str(global, "/usr/lib/debug");
    push_bytes(global, parent);
    if (global.back() != '/') global.push('/');
    push_bytes(global, name);
    if (is_regular_file(global) && new_debug(m, lib_path, global)) return true;
  }
  return false;
}

keel::Option<Mapping> new_mapping(const Library& lib) {
  if (lib.name.len() == 0) return keel::None;
  auto map = Mmap::map(lib.name.as_os_str());
  if (!map) return keel::None;
  auto object = elf::Object::parse(map->bytes());
  if (!object) return keel::None;
  Mapping m{static_cast<Mmap&&>(*map), static_cast<elf::Object&&>(*object), ::alloc::Box<stash::Stash>::make(),
            keel::None, ::alloc::Box<dwarf::Context>()};
  ffi::OsStr path = lib.name.as_os_str();
  if (auto id = m.object.build_id()) {
    if (auto by_id = locate_build_id(*id)) {
      PathBuf p;
      push_bytes(p, by_id->as_bytes());
      if (new_debug(m, path, p)) return m;
    }
  }
  if (try_debug_link(m, path)) return m;
  m.context = make_context(m.object, nullptr, *m.stash, path);
  return m;
}

// The first library with a segment holding addr.
keel::Option<usize> library_at(const Cache& c, usize addr) {
  for (usize i = 0; i < c.libraries.len(); ++i) {
    const Library& lib = c.libraries[i];
    for (const LibrarySegment& s : lib.segments) {
      usize start = lib.bias + s.stated_virtual_memory_address;
      if (start <= addr && addr < start + s.len) return i;
    }
  }
  return keel::None;
}

}  // namespace

keel::Option<keel::BytesMut> stash::Stash::allocate(usize size) {
  ::alloc::Vec<keel::u8> buf;
  if (buf.try_reserve_exact(size).is_err()) return keel::None;
  memset(buf.data(), 0, size);
  buf.set_len(size);
  keel::BytesMut out(buf.data(), size);
  buffers_.push(static_cast<::alloc::Vec<keel::u8>&&>(buf));
  return out;
}

keel::Option<keel::BytesMut> stash::Stash::allocate_untouched(usize size) {
  auto m = Mmap::anonymous(size);
  if (!m) return keel::None;
  keel::Bytes b = m->bytes();
  mmaps_.push(static_cast<Mmap&&>(*m));
  return keel::BytesMut(const_cast<keel::u8*>(b.ptr), b.len);
}

Inflation* stash::Stash::keep(Inflation inflation) {
  inflations_.push(::alloc::Box<Inflation>::make(static_cast<Inflation&&>(inflation)));
  return &*inflations_.back();
}

keel::Bytes stash::Stash::cache_mmap(Mmap map) {
  keel::Bytes b = map.bytes();
  mmaps_.push(static_cast<Mmap&&>(map));
  return b;
}

::alloc::Vec<Library> collect_libraries() {
  ::alloc::Vec<Library> libs;
  dl_iterate_phdr(collect_one, &libs);
  return libs;
}

keel::Option<Mmap> Mmap::map(ffi::OsStr path) {
  // A short C string on the stack: a page-sized buffer would touch a fresh stack page, which
  // costs more than the open in a new process.
  auto opened = sys::common::with_c_string(path.as_bytes(), [](const char* p) { return ::open(p, O_RDONLY | O_CLOEXEC); });
  if (opened.is_err() || opened.value() < 0) return keel::None;
  int fd = opened.value();
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return keel::None;
  }
  void* p = ::mmap(nullptr, usize(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return keel::None;
  return Mmap(p, usize(st.st_size));
}

keel::Option<Mmap> Mmap::anonymous(usize len) {
  if (len == 0) return keel::None;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return keel::None;
  return Mmap(p, len);
}

Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    if (ptr_) ::munmap(ptr_, len_);
    ptr_ = o.ptr_;
    len_ = o.len_;
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  return *this;
}

Mmap::~Mmap() {
  if (ptr_) ::munmap(ptr_, len_);
}

usize cached_mapping_count() { return CACHE ? CACHE->mappings.len() : 0; }
keel::Option<usize> cached_mapping_library(usize position) {
  if (!CACHE || position >= CACHE->mappings.len()) return keel::None;
  return CACHE->mappings[position].library;
}

keel::Option<ffi::OsString> locate_build_id(Bytes id) {
  if (id.len < 2 || !debug_path_exists()) return keel::None;
  static constexpr char HEX[] = "0123456789abcdef";
  ffi::OsString path = ffi::OsString::from(keel::Str("/usr/lib/debug/.build-id/"));
  auto push_hex = [&](keel::u8 b) {
    keel::u8 two[2] = {keel::u8(HEX[b >> 4]), keel::u8(HEX[b & 15])};
    path.push(ffi::OsStr(Bytes(two, 2)));
  };
  push_hex(id.ptr[0]);
  path.push(keel::Str("/"));
  for (usize i = 1; i < id.len; ++i) push_hex(id.ptr[i]);
  path.push(keel::Str(".debug"));
  return path;
}

}  // namespace debuginfo

namespace {
// A symbol name in its display form, as a Debug value.
struct NameText {
  keel::Bytes bytes;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return hesk::backtrace_vo::print::write_symbol_name(f.sink(), bytes, false);
  }
};
}  // namespace

keel::fmt::Result Symbol::fmt_debug(keel::fmt::Formatter& f) const {
  keel::fmt::DebugStruct d = f.debug_struct("Symbol");
  NameText text{name ? *name : keel::Bytes()};
  if (name) d.field("name", text);
  const void* a = reinterpret_cast<const void*>(addr);
  d.field("addr", a);
  if (lineno) d.field("lineno", *lineno);
  return d.finish();
}

void resolve(usize addr, SymbolCallback cb, void* context) {
  using namespace debuginfo;
  usize lookup = addr == 0 ? 0 : addr - 1;
  Cache& c = cache();
  keel::Option<usize> found = library_at(c, lookup);
  if (!found && refresh_libraries(c)) found = library_at(c, lookup);
  if (!found) return;
  usize index = *found;
  usize relative = lookup - c.libraries[index].bias;

  usize pos = c.mappings.len();
  for (usize p = 0; p < c.mappings.len(); ++p)
    if (c.mappings[p].library == index) pos = p;
  if (pos == c.mappings.len()) {
    auto m = new_mapping(c.libraries[index]);
    if (!m) return;
    if (c.mappings.len() == MAPPINGS_CACHE_SIZE) c.mappings.truncate(MAPPINGS_CACHE_SIZE - 1);
    c.mappings.insert(0, Cache::Entry{index, static_cast<Mapping&&>(*m)});
  } else if (pos != 0) {
    Cache::Entry e = c.mappings.remove(pos);
    c.mappings.insert(0, static_cast<Cache::Entry&&>(e));
  }
  Mapping& m = c.mappings[0].mapping;
  bool any = false;
  if (m.context) {
    for (const dwarf::Frame& f : m.context->find_frames(relative)) {
      keel::Option<keel::Bytes> name = f.name;
      if (!f.name) {
        name = m.search_symtab(relative);
      } else if (f.short_name) {
        // A C++ function known to the debug information by its short name only: its
        // symbol's mangled name is the full one.
        auto full = m.search_symtab(relative);
        if (full && full->len > 2 && full->ptr[0] == '_' && full->ptr[1] == 'Z') name = full;
      }
      Symbol s{Symbol::Kind::Frame, relative, name, f.file, f.line, f.column};
      cb(context, s);
      any = true;
    }
  }
  if (any) return;
  if (auto name = m.search_symtab(relative)) {
    Symbol s{Symbol::Kind::Symtab, relative, *name, keel::None, keel::None, keel::None};
    cb(context, s);
  }
}

}  // namespace hesk::backtrace_vo::symbolize
