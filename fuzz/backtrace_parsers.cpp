// libFuzzer target: the symboliser's parsers over hostile bytes: "/proc/self/maps" lines and
// whole files, and ELF objects with their sections, build id and symbol lookups. Every span
// they return must lie inside the input, symbol names must be NUL-terminated there, and the
// whole-file parse must agree with the line parse.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "backtrace/elf.h"
#include "backtrace/maps.h"
#include "fuzz_util.h"

namespace maps = hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps;
namespace elf = hesk::backtrace_vo::symbolize::debuginfo::elf;
using keel::Bytes;

namespace {

volatile unsigned sink;

void expect_inside(Bytes part, const std::vector<uint8_t>& whole, const char* what) {
  if (part.len == 0) return;
  if (part.ptr < whole.data() || part.ptr + part.len > whole.data() + whole.size() ||
      part.len > whole.size()) {
    fprintf(stderr, "%s: span outside the object\n", what);
    abort();
  }
  unsigned s = 0;
  for (size_t i = 0; i < part.len; ++i) s += part.ptr[i];
  sink = s;
}

void fuzz_maps(const uint8_t* data, size_t size) {
  size_t lines = 0, failed = 0;
  for (size_t start = 0; start < size;) {
    size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    size_t len = end - start;
    if (len > 0 && data[end - 1] == '\r') --len;
    if (!(len == 0 && end == size)) {
      // The line alone in an exact-size buffer, so a read past it is reported.
      std::vector<uint8_t> line(data + start, data + start + len);
      auto e = maps::parse_line(Bytes(line.data(), line.size()));
      ++lines;
      if (e.is_err()) {
        ++failed;
      } else {
        Bytes path = e.value().pathname.as_bytes();
        if (path.len > len || memcmp(path.ptr, line.data() + len - path.len, path.len) != 0) abort();
      }
    }
    start = end + 1;
  }
  auto all = maps::parse_maps(Bytes(data, size));
  if (all.is_some() != (failed == 0) || (all.is_some() && all->len() != lines)) {
    fprintf(stderr, "parse_maps: %s with %zu entries; lines %zu, failed %zu\n", all.is_some() ? "some" : "none",
            all.is_some() ? all->len() : 0, lines, failed);
    abort();
  }
}

void fuzz_elf(const uint8_t* data, size_t size) {
  // The first bytes shape a valid header so that the fuzzer reaches the section table;
  // input that starts with the ELF magic is taken as is.
  std::vector<uint8_t> bytes;
  if (size >= 4 && memcmp(data, ELFMAG, SELFMAG) == 0) {
    bytes.assign(data, data + size);
  } else {
    if (size < 6) return;
    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    uint16_t shoff, shnum, strndx;
    memcpy(&shoff, data, 2);
    memcpy(&shnum, data + 2, 2);
    memcpy(&strndx, data + 4, 2);
    eh.e_shoff = sizeof eh + shoff % 256;
    eh.e_shnum = shnum % 32;
    eh.e_shstrndx = strndx % 64 == 63 ? SHN_XINDEX : strndx % 32;
    bytes.resize(sizeof eh);
    memcpy(bytes.data(), &eh, sizeof eh);
    bytes.insert(bytes.end(), data + 6, data + size);
  }
  auto obj = elf::Object::parse(Bytes(bytes.data(), bytes.size()));
  if (obj.is_none()) return;
  static const char* const NAMES[] = {".symtab", ".strtab", ".shstrtab", ".debug_info", ".note.gnu.build-id",
                                      ".gnu_debuglink", ".text", ""};
  for (const char* n : NAMES)
    if (auto s = obj->section(keel::Str(n, strlen(n)))) expect_inside(*s, bytes, n);
  if (auto id = obj->build_id()) expect_inside(*id, bytes, "build id");
  // Compressed sections inflate into the stash; what comes back is readable to its end.
  hesk::backtrace_vo::symbolize::debuginfo::stash::Stash stash;
  for (const char* n : {".debug_info", ".debug_line", ".debug_str", ".debug_abbrev"}) {
    if (auto s = obj->section(stash, keel::Str(n, strlen(n)))) {
      unsigned sum = 0;
      for (size_t i = 0; i < s->len; ++i) sum += s->ptr[i];
      sink = sum;
    }
  }
  // Addresses from the input around every few bytes' worth of value, plus the extremes.
  std::vector<uint64_t> addrs = {0, 1, ~uint64_t(0), ~uint64_t(0) - 1};
  for (size_t i = 0; i + 8 <= size && addrs.size() < 64; i += 8) {
    uint64_t a;
    memcpy(&a, data + i, 8);
    addrs.push_back(a);
    addrs.push_back(a - 1);
    addrs.push_back(a + 1);
  }
  for (uint64_t a : addrs) {
    auto name = obj->search_symtab(a);
    if (!name) continue;
    expect_inside(*name, bytes, "symbol name");
    const uint8_t* end = name->ptr + name->len;
    if (end >= bytes.data() + bytes.size() || *end != 0 || memchr(name->ptr, 0, name->len)) {
      fprintf(stderr, "symbol name not NUL-terminated inside the object\n");
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) fuzz_maps(data + 1, size - 1);
  else fuzz_elf(data + 1, size - 1);
  return 0;
}
