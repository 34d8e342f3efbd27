// The library list, the cache of parsed objects and resolution through the symbol table.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc/boxed.h"
#include "backtrace/maps.h"
#include "backtrace/print.h"
#include "backtrace/symbolize.h"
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
  auto maps = parse_running_mmaps::read_self_maps();
  if (!maps) return exe_or_empty();
  for (const auto& e : *maps)
    if (e.start <= addr && addr < e.end && e.pathname.len() != 0) return e.pathname.clone();
  return exe_or_empty();
}

int collect_one(struct dl_phdr_info* info, size_t, void* data) {
  auto* libs = static_cast<::alloc::Vec<Library>*>(data);
  Library lib{ffi::OsString(), ::alloc::Vec<LibrarySegment>(), usize(info->dlpi_addr)};
  bool unnamed = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  if (info->dlpi_addr == 0) lib.name = exe_or_empty();
  else if (libs->is_empty() && unnamed) lib.name = name_from_maps(usize(info->dlpi_addr));
  else if (!unnamed) lib.name = ffi::OsString::from(keel::Str::from_cstr(info->dlpi_name));
  if (info->dlpi_phdr != nullptr)
    for (usize i = 0; i < info->dlpi_phnum; ++i)
      lib.segments.push(LibrarySegment{usize(info->dlpi_phdr[i].p_vaddr), usize(info->dlpi_phdr[i].p_memsz)});
  libs->push(static_cast<Library&&>(lib));
  return 0;
}

struct Cache {
  ::alloc::Vec<Library> libraries;
  struct Entry {
    usize library;
    Mapping mapping;
  };
  ::alloc::Vec<Entry> mappings;  // most recently used first
};

Cache* CACHE = nullptr;

Cache& cache() {
  if (!CACHE) {
    auto c = ::alloc::Box<Cache>::make();
    c->mappings.reserve(MAPPINGS_CACHE_SIZE);
    c->libraries = collect_libraries();
    CACHE = c.into_raw();
  }
  return *CACHE;
}

keel::Option<Mapping> new_mapping(const Library& lib) {
  if (lib.name.len() == 0) return keel::None;
  auto map = Mmap::map(lib.name.as_os_str());
  if (!map) return keel::None;
  auto object = elf::Object::parse(map->bytes());
  if (!object) return keel::None;
  return Mapping{static_cast<Mmap&&>(*map), static_cast<elf::Object&&>(*object)};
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

}  // namespace

::alloc::Vec<Library> collect_libraries() {
  ::alloc::Vec<Library> libs;
  dl_iterate_phdr(collect_one, &libs);
  return libs;
}

keel::Option<Mmap> Mmap::map(ffi::OsStr path) {
  char stack[4096];
  if (path.len() >= sizeof stack) return keel::None;
  __builtin_memcpy(stack, path.as_bytes().ptr, path.len());
  stack[path.len()] = 0;
  if (__builtin_memchr(stack, 0, path.len())) return keel::None;
  int fd = ::open(stack, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return keel::None;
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
  keel::Option<usize> found;
  for (usize i = 0; i < c.libraries.len() && !found; ++i) {
    const Library& lib = c.libraries[i];
    for (const LibrarySegment& s : lib.segments) {
      usize start = lib.bias + s.stated_virtual_memory_address;
      if (start <= lookup && lookup < start + s.len) {
        found = i;
        break;
      }
    }
  }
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
  const Mapping& m = c.mappings[0].mapping;
  // Without a debug-information reader there are no frames: fall back to the symbol table.
  if (auto name = m.object.search_symtab(relative)) {
    Symbol s{Symbol::Kind::Symtab, relative, *name, keel::None, keel::None, keel::None};
    cb(context, s);
  }
}

}  // namespace hesk::backtrace_vo::symbolize
