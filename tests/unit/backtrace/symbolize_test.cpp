// Symbol resolution through the symbol tables of loaded objects, and the readers behind it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backtrace/elf.h"
#include "backtrace/maps.h"
#include "backtrace/symbolize.h"
#include "hesk/rt.h"

namespace sym = hesk::backtrace_vo::symbolize;
namespace elf = hesk::backtrace_vo::symbolize::debuginfo::elf;
namespace maps = hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps;

extern "C" __attribute__((noinline, used)) int hesk_test_symbol_target(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;
}

namespace {

std::vector<std::string> names_at(uintptr_t addr) {
  std::vector<std::string> out;
  sym::resolve(addr, [&](const sym::Symbol& s) {
    if (s.name) out.emplace_back(reinterpret_cast<const char*>(s.name->ptr), s.name->len);
    else out.emplace_back("<none>");
  });
  return out;
}

std::vector<unsigned char> read_file(const char* path) {
  std::vector<unsigned char> data;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return data;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  close(fd);
  return data;
}

TEST(Symbolize, ProgramFunctionFromItsSymbolTable) {
  uintptr_t fn = reinterpret_cast<uintptr_t>(&hesk_test_symbol_target);
  // A return address inside the function, and one exactly after its first byte.
  EXPECT_EQ(names_at(fn + 5), std::vector<std::string>{"hesk_test_symbol_target"});
  EXPECT_EQ(names_at(fn + 1), std::vector<std::string>{"hesk_test_symbol_target"});
}

TEST(Symbolize, LibraryFunctionFromTheDynamicSymbols) {
  // libhesk.so is linked without a static symbol table entry requirement: exported functions
  // are always found through .symtab or .dynsym.
  void* self = dlsym(RTLD_DEFAULT, "_ZN4hesk2rt7cleanupEv");
  ASSERT_NE(self, nullptr);
  auto names = names_at(reinterpret_cast<uintptr_t>(self) + 1);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "_ZN4hesk2rt7cleanupEv");
}

TEST(Symbolize, AddressInNoObjectHasNoSymbol) {
  EXPECT_TRUE(names_at(0).empty());
  EXPECT_TRUE(names_at(16).empty());
}

TEST(Symbolize, CacheKeepsTheFourMostRecentObjects) {
  const char* names[] = {"hesk_test_symbol_target", "_ZN4hesk2rt7cleanupEv", "malloc", "_Unwind_Backtrace", "_ZN7testing4TestD2Ev"};
  std::vector<uintptr_t> addrs;
  for (const char* n : names) {
    void* p = dlsym(RTLD_DEFAULT, n);
    if (!p && std::strcmp(n, "hesk_test_symbol_target") == 0) p = reinterpret_cast<void*>(&hesk_test_symbol_target);
    if (p) addrs.push_back(reinterpret_cast<uintptr_t>(p) + 1);
  }
  for (uintptr_t a : addrs) names_at(a);
  EXPECT_LE(sym::debuginfo::cached_mapping_count(), sym::debuginfo::MAPPINGS_CACHE_SIZE);
  // Resolving the first address again brings its object to the front.
  names_at(addrs[0]);
  auto front = sym::debuginfo::cached_mapping_library(0);
  ASSERT_TRUE(front.is_some());
  names_at(addrs[1]);
  auto next = sym::debuginfo::cached_mapping_library(1);
  ASSERT_TRUE(next.is_some());
  EXPECT_EQ(*next, *front);
}

TEST(Symbolize, LibrariesStartWithTheNamedMainProgram) {
  auto libs = sym::debuginfo::collect_libraries();
  ASSERT_GT(libs.len(), 1u);
  EXPECT_GT(libs[0].name.len(), 0u) << "the main program gets its path even without a loader name";
  EXPECT_GT(libs[0].segments.len(), 0u);
}

TEST(ElfObject, ParsesItselfAndFindsSections) {
  auto data = read_file("/proc/self/exe");
  ASSERT_FALSE(data.empty());
  auto obj = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  ASSERT_TRUE(obj.is_some());
  EXPECT_GT(obj->symbol_count(), 0u);
  EXPECT_TRUE(obj->section(".text").is_some());
  EXPECT_FALSE(obj->section(".no_such_section").is_some());
  auto bss = obj->section(".bss");
  if (bss) EXPECT_EQ(bss->len, 0u) << "SHT_NOBITS gives an empty span";
}

TEST(ElfObject, RejectsMalformedAndTruncatedFiles) {
  auto data = read_file("/proc/self/exe");
  ASSERT_GT(data.size(), 64u);
  // Truncations at many points: never a crash, and no section table outside the bytes.
  for (size_t len : {size_t(0), size_t(10), size_t(63), size_t(64), size_t(4096), data.size() / 2, data.size() - 1}) {
    auto obj = elf::Object::parse(keel::Bytes(data.data(), len));
    if (obj) {
      (void)obj->search_symtab(reinterpret_cast<uintptr_t>(&hesk_test_symbol_target));
      (void)obj->build_id();
    }
  }
  auto bad = data;
  bad[4] = 1;  // 32-bit class
  EXPECT_FALSE(elf::Object::parse(keel::Bytes(bad.data(), bad.size())).is_some());
  bad = data;
  bad[5] = 2;  // big-endian
  EXPECT_FALSE(elf::Object::parse(keel::Bytes(bad.data(), bad.size())).is_some());
  bad = data;
  bad[0] = 0;  // no magic
  EXPECT_FALSE(elf::Object::parse(keel::Bytes(bad.data(), bad.size())).is_some());
  // Section headers pointing past the end of the file.
  bad = data;
  uint64_t far = uint64_t(data.size()) - 10;
  std::memcpy(&bad[0x28], &far, 8);
  EXPECT_FALSE(elf::Object::parse(keel::Bytes(bad.data(), bad.size())).is_some());
  // Corrupted section and symbol headers: parse may succeed but lookups stay in bounds.
  for (size_t step = 0; step < 64; ++step) {
    bad = data;
    uint64_t shoff;
    std::memcpy(&shoff, &bad[0x28], 8);
    for (size_t i = shoff + step * 7; i < bad.size(); i += 61) bad[i] ^= 0xA5;
    auto obj = elf::Object::parse(keel::Bytes(bad.data(), bad.size()));
    if (obj) {
      (void)obj->search_symtab(0x1000);
      (void)obj->section(".debug_info");
      (void)obj->build_id();
    }
  }
}

TEST(ElfObject, BuildIdOfTheLibrary) {
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&hesk::rt::cleanup), &info), 0);
  auto data = read_file(info.dli_fname);
  auto obj = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  ASSERT_TRUE(obj.is_some());
  auto id = obj->build_id();
  ASSERT_TRUE(id.is_some()) << "the toolchain links with --build-id";
  EXPECT_GE(id->len, 8u);
}

TEST(BuildIdPath, NamesTheDebugFile) {
  const keel::u8 one[] = {0xab};
  EXPECT_FALSE(sym::debuginfo::locate_build_id(keel::Bytes(one, 1)).is_some());
  const keel::u8 id[] = {0xab, 0xcd, 0xef};
  auto path = sym::debuginfo::locate_build_id(keel::Bytes(id, 3));
  if (access("/usr/lib/debug", F_OK) != 0) {
    EXPECT_FALSE(path.is_some());
    return;
  }
  ASSERT_TRUE(path.is_some());
  std::string p(reinterpret_cast<const char*>(path->as_bytes().ptr), path->len());
  EXPECT_EQ(p, "/usr/lib/debug/.build-id/ab/cdef.debug");
}

TEST(ProcMaps, ParsesLinesAndNamesErrors) {
  auto ok = maps::parse_line(keel::Str("7f12a000-7f12b000 r-xp 0001f000 fd:01 1234   /usr/lib/x.so").as_bytes());
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value().start, 0x7f12a000u);
  EXPECT_EQ(ok.value().end, 0x7f12b000u);
  EXPECT_EQ(ok.value().offset, 0x1f000u);
  EXPECT_EQ(ok.value().dev_major, 0xfdu);
  EXPECT_EQ(ok.value().inode, 0x1234u);
  EXPECT_EQ(ok.value().pathname, hesk::ffi::OsStr(keel::Str("/usr/lib/x.so")));
  auto anon = maps::parse_line(keel::Str("1000-2000 rw-p 00000000 00:00 0").as_bytes());
  ASSERT_TRUE(anon.is_ok());
  EXPECT_EQ(anon.value().pathname.len(), 0u);

  struct Case { const char* line; const char* error; };
  const Case cases[] = {
      {"", "Couldn't find address"},
      {"1000-2000", "Couldn't find permissions"},
      {"1000-2000 r-xp", "Couldn't find offset"},
      {"1000-2000 r-xp 0", "Couldn't find dev"},
      {"1000-2000 r-xp 0 fd:01", "Couldn't find inode"},
      {"1000-zz r-xp 0 fd:01 1", "Couldn't parse hex number"},
      {"1000 r-xp 0 fd:01 1", "Couldn't parse address range"},
      {"1000-2000 r-xpq 0 fd:01 1", "too many perms"},
      {"1000-2000 r-x 0 fd:01 1", "insufficient perms"},
      {"1000-2000 r-xp 0 fd01 1", "Couldn't parse dev"},
      {"1000-2000 r-xp 0 fd:01 x1", "Couldn't parse hex number"},
  };
  for (const Case& c : cases) {
    auto r = maps::parse_line(keel::Str::from_cstr(c.line).as_bytes());
    ASSERT_TRUE(r.is_err()) << c.line;
    EXPECT_EQ(r.error(), keel::Str::from_cstr(c.error)) << c.line;
  }
  EXPECT_FALSE(maps::parse_maps(keel::Str("1000-2000 r-xp 0 fd:01 1 /a\nbad line\n").as_bytes()).is_some());
  auto two = maps::parse_maps(keel::Str("1000-2000 r-xp 0 fd:01 1 /a\r\n3000-4000 rw-p 0 00:00 0\n").as_bytes());
  ASSERT_TRUE(two.is_some());
  EXPECT_EQ(two->len(), 2u);
  EXPECT_EQ((*two)[0].pathname, hesk::ffi::OsStr(keel::Str("/a")));
}

}  // namespace

namespace {
TEST(Symbolize, AnObjectWhoseFileIsGoneGivesNoMapping) {
  using hesk::backtrace_vo::symbolize::debuginfo::Mmap;
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str("/no/such/object.so"))).is_some());
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str("/proc/self"))).is_some()) << "a directory maps to nothing";
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str::from_cstr(""))).is_some());
}
}  // namespace
