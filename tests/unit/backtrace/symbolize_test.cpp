// Symbol resolution through the symbol tables of loaded objects, and the readers behind it.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "backtrace/elf.h"
#include "backtrace/maps.h"
#include "backtrace/symbolize.h"
#include "hesk/rt.h"
#include "keel/slice/sort.h"

namespace sym = hesk::backtrace_vo::symbolize;
namespace elf = hesk::backtrace_vo::symbolize::debuginfo::elf;
namespace maps = hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps;

// C linkage gives the plain name that the tests compare with, and noinline with used keeps a real
// function with its own symbol in the program.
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

// Reads until end of file instead of asking for a size, since one read may return less than the
// whole file. A file that cannot be opened gives an empty vector, so callers check the result or
// what is parsed from it.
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
  // One symbol is expected, and its name is still mangled: the same string that dlsym was asked
  // for. Demangling is left to printing.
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
    // dlsym sees the program's own function only if the linker put it in the dynamic symbol table,
    // so its address is taken directly otherwise. Other names that are not found are left out of
    // the list.
    if (!p && std::strcmp(n, "hesk_test_symbol_target") == 0) p = reinterpret_cast<void*>(&hesk_test_symbol_target);
    if (p) addrs.push_back(reinterpret_cast<uintptr_t>(p) + 1);
  }
  // Only the effect on the cache matters here, so the names are dropped.
  for (uintptr_t a : addrs) names_at(a);
  EXPECT_LE(sym::debuginfo::cached_mapping_count(), sym::debuginfo::MAPPINGS_CACHE_SIZE);
  // Resolving the first address again brings its object to the front.
  names_at(addrs[0]);
  // Slot 0 is the most recently used object. The next lookup must push this one to slot 1, which
  // holds only because the first two addresses lie in different objects, the program and the hesk
  // library.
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
  // A .bss section has a size in its header but no bytes in the file, so a reader that trusted the
  // size would return bytes of something else. A program may also have no .bss, hence the
  // condition.
  if (bss) EXPECT_EQ(bss->len, 0u) << "SHT_NOBITS gives an empty span";
}

TEST(ElfObject, RejectsMalformedAndTruncatedFiles) {
  auto data = read_file("/proc/self/exe");
  ASSERT_GT(data.size(), 64u);
  // Truncations at many points: parsed exactly when the section header table is still inside.
  Elf64_Ehdr eh;
  // The header is copied out because the byte buffer is not an Elf64_Ehdr object that could be
  // read in place.
  std::memcpy(&eh, data.data(), sizeof eh);
  uint64_t table_end = eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr);
  ASSERT_LE(table_end, data.size());
  for (size_t len : {size_t(0), size_t(10), size_t(63), size_t(64), size_t(4096), data.size() / 2,
                     size_t(table_end - 1), size_t(table_end), data.size() - 1}) {
    // The expected result is computed from this program's own header, since the linker decides
    // where the table lies. The two middle cases pin the bound: one byte short of table_end must
    // fail, and exactly table_end must parse. A length of 63 fails because the ELF header alone
    // takes 64 bytes.
    auto obj = elf::Object::parse(keel::Bytes(data.data(), len));
    EXPECT_EQ(obj.is_some(), len >= 64 && table_end <= len) << len;
  }
  // Whatever a corrupted file still gives lies inside its bytes.
  auto inside = [&](const std::vector<unsigned char>& file, keel::Option<keel::Bytes> part) {
    // No result and an empty one both pass, as corruption may well hide a section. Anything else
    // must start and end within the given file's buffer.
    if (!part || part->len == 0) return true;
    return part->ptr >= file.data() && part->ptr + part->len <= file.data() + file.size();
  };
  // Each case starts again from an intact copy, so a rejection can be put down to the one field
  // that was changed.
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
  // Offset 0x28 of the ELF64 header is e_shoff. The table now starts 10 bytes before the end,
  // where not even one 64-byte section header fits.
  uint64_t far = uint64_t(data.size()) - 10;
  std::memcpy(&bad[0x28], &far, 8);
  EXPECT_FALSE(elf::Object::parse(keel::Bytes(bad.data(), bad.size())).is_some());
  // Corrupted section and symbol headers: parse may succeed but lookups stay in bounds.
  for (size_t step = 0; step < 64; ++step) {
    bad = data;
    uint64_t shoff;
    std::memcpy(&shoff, &bad[0x28], 8);
    // Section headers are 64 bytes and the stride is 61, so the changed byte moves back by 3
    // within each following header: byte 0 of the first, 61 of the same one, 58 of the second, 55
    // of the third. The step moves the start by 7, so the rounds hit different fields. The ELF
    // header stays intact, which lets parsing get as far as the table.
    for (size_t i = shoff + step * 7; i < bad.size(); i += 61) bad[i] ^= 0xA5;
    auto obj = elf::Object::parse(keel::Bytes(bad.data(), bad.size()));
    if (obj) {
      // Whether these addresses find a symbol does not matter; a name that is found must only lie
      // inside the file.
      for (uint64_t a : {uint64_t(0x1000), uint64_t(reinterpret_cast<uintptr_t>(&hesk_test_symbol_target))}) {
        auto name = obj->search_symtab(a);
        EXPECT_TRUE(inside(bad, name)) << step;
        if (name) EXPECT_EQ(name->ptr[name->len], 0) << "names end at a NUL inside the file";
      }
      EXPECT_TRUE(inside(bad, obj->section(".debug_info"))) << step;
      EXPECT_TRUE(inside(bad, obj->build_id())) << step;
    }
  }
  // An intact copy still parses with the same symbols, so the loop above did exercise them.
  auto again = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  ASSERT_TRUE(again.is_some());
  EXPECT_GT(again->symbol_count(), 0u);
}

TEST(ElfObject, BuildIdOfTheLibrary) {
  Dl_info info;
  // dladdr returns zero on failure, unlike most C calls. On success it gives the path of the
  // object that holds the function, here the library's file.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&hesk::rt::cleanup), &info), 0);
  auto data = read_file(info.dli_fname);
  auto obj = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  ASSERT_TRUE(obj.is_some());
  auto id = obj->build_id();
  ASSERT_TRUE(id.is_some()) << "the toolchain links with --build-id";
  // The length depends on the linker's build-id style, 20 bytes for SHA-1 for example, so only a
  // lower bound is checked.
  EXPECT_GE(id->len, 8u);
}

TEST(BuildIdPath, NamesTheDebugFile) {
  const keel::u8 one[] = {0xab};
  // The first byte names the directory and the remaining ones the file, so an id of one byte
  // leaves no file name and gives no path.
  EXPECT_FALSE(sym::debuginfo::locate_build_id(keel::Bytes(one, 1)).is_some());
  const keel::u8 id[] = {0xab, 0xcd, 0xef};
  auto path = sym::debuginfo::locate_build_id(keel::Bytes(id, 3));
  // The answer depends on the machine: without this directory no path is given, whatever the id.
  // With it, the path is built from the id alone, and the file it names need not exist.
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
  // An anonymous mapping has no path column. It parses, and its pathname is empty.
  auto anon = maps::parse_line(keel::Str("1000-2000 rw-p 00000000 00:00 0").as_bytes());
  ASSERT_TRUE(anon.is_ok());
  EXPECT_EQ(anon.value().pathname.len(), 0u);

  struct Case { const char* line; const char* error; };
  // The first five lines each keep one field more than the line before, so the error must name the
  // first field that is missing. The others have all their fields with one of them malformed: the
  // permissions must be exactly four characters, the range needs its dash and the device its
  // colon.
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
  // A single bad line makes the whole text fail, so no partial list is returned.
  EXPECT_FALSE(maps::parse_maps(keel::Str("1000-2000 r-xp 0 fd:01 1 /a\nbad line\n").as_bytes()).is_some());
  // A carriage return before the line feed is not part of the path, and the final line feed does
  // not start a third entry.
  auto two = maps::parse_maps(keel::Str("1000-2000 r-xp 0 fd:01 1 /a\r\n3000-4000 rw-p 0 00:00 0\n").as_bytes());
  ASSERT_TRUE(two.is_some());
  EXPECT_EQ(two->len(), 2u);
  EXPECT_EQ((*two)[0].pathname, hesk::ffi::OsStr(keel::Str("/a")));

  // Naming the main program: the first entry holding the address with a path; lines up to it
  // must parse, lines after it are not looked at.
  const char* text = "1000-2000 r-xp 0 fd:01 1\n1000-3000 r-xp 0 fd:01 1 /first\n1000-3000 r-xp 0 fd:01 1 /second\nbad";
  hesk::ffi::OsString path;
  EXPECT_EQ(maps::find_pathname(keel::Str::from_cstr(text).as_bytes(), 0x1800, &path), maps::Lookup::Found);
  EXPECT_EQ(path, hesk::ffi::OsStr(keel::Str("/first")));
  // The end of a range is exclusive, so no entry holds 0x3000. The search therefore runs on to
  // "bad" and fails there, which differs from Absent below, where all lines parse and none
  // matches.
  EXPECT_EQ(maps::find_pathname(keel::Str::from_cstr(text).as_bytes(), 0x3000, &path), maps::Lookup::Failed);
  EXPECT_EQ(maps::find_pathname(keel::Str("1000-2000 r-xp 0 fd:01 1 /a\r\n").as_bytes(), 0x2000, &path),
            maps::Lookup::Absent);
  // The start of a range belongs to it, so 0x1000 is found.
  EXPECT_EQ(maps::find_pathname(keel::Str("1000-2000 r-xp 0 fd:01 1 /a").as_bytes(), 0x1000, &path),
            maps::Lookup::Found) << "the last line needs no line feed";
  // This test program's own code is named by the running maps.
  auto here = reinterpret_cast<keel::usize>(&maps::find_pathname);
  auto all = maps::read_self_maps();
  ASSERT_TRUE(all.is_some());
  // Built from the full list by the rule the lookup follows: the first entry that holds the
  // address and has a path. The path variable still has a value from the calls above, so the
  // comparison also shows that it was replaced.
  hesk::ffi::OsString expected;
  for (const auto& e : *all)
    if (e.start <= here && here < e.end && e.pathname.len() != 0 && expected.len() == 0) expected = e.pathname.clone();
  ASSERT_EQ(maps::find_self_pathname(here, &path), maps::Lookup::Found);
  EXPECT_EQ(path, expected);
}

}  // namespace

namespace {
TEST(Symbolize, AnObjectWhoseFileIsGoneGivesNoMapping) {
  using hesk::backtrace_vo::symbolize::debuginfo::Mmap;
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str("/no/such/object.so"))).is_some());
  // A directory can be opened for reading, so a successful open alone must not count as a mapping.
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str("/proc/self"))).is_some()) << "a directory maps to nothing";
  EXPECT_FALSE(Mmap::map(hesk::ffi::OsStr(keel::Str::from_cstr(""))).is_some());
}
}  // namespace

namespace {

// A minimal ELF64 file: the header, the given sections (after a null one and before the
// section-name table) and the section header table at the end.
struct TestSection {
  std::string name;
  uint32_t type;
  uint64_t flags;
  // Goes into the section header only; make_elf starts all section data at a multiple of 8
  // whatever this says.
  uint64_t align;
  // A section index as the file counts it, with the null section as 0, so the first section given
  // to make_elf is 1.
  uint32_t link;
  std::vector<unsigned char> data;
};

// Space for the ELF header is reserved first and filled in last, once the offset of the section
// header table is known. The machine type and the program header fields stay zero, so the files
// suit a reader that goes by sections alone.
std::vector<unsigned char> make_elf(const std::vector<TestSection>& sections) {
  std::vector<unsigned char> out(sizeof(Elf64_Ehdr));
  // The name table starts with a NUL, so that offset 0 is the empty name of the null section.
  std::string names(1, '\0');
  std::vector<Elf64_Shdr> headers(1, Elf64_Shdr{});
  for (const TestSection& s : sections) {
    while (out.size() % 8) out.push_back(0);
    Elf64_Shdr h{};
    // The offset is taken before the name is added. With ".symtab" first, it gets offset 1 and, at
    // 8 bytes with its NUL, the next name gets 9.
    h.sh_name = uint32_t(names.size());
    names += s.name + '\0';
    h.sh_type = s.type;
    h.sh_flags = s.flags;
    h.sh_addralign = s.align;
    h.sh_link = s.link;
    h.sh_offset = out.size();
    h.sh_size = s.data.size();
    if (s.type == SHT_SYMTAB || s.type == SHT_DYNSYM) h.sh_entsize = sizeof(Elf64_Sym);
    out.insert(out.end(), s.data.begin(), s.data.end());
    headers.push_back(h);
  }
  Elf64_Shdr strtab{};
  strtab.sh_name = uint32_t(names.size());
  // The table must contain its own name, so this comes before its size is taken below. No section
  // name may be added after that.
  names += std::string(".shstrtab") + '\0';
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_offset = out.size();
  strtab.sh_size = names.size();
  out.insert(out.end(), names.begin(), names.end());
  headers.push_back(strtab);
  while (out.size() % 8) out.push_back(0);
  Elf64_Ehdr eh{};
  memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  // The headers are appended below at this very offset, so nothing else may be added to the file
  // in between.
  eh.e_shoff = out.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = uint16_t(headers.size());
  // The name table is the last section, so its index is one less than the count, which includes
  // the null section.
  eh.e_shstrndx = uint16_t(headers.size() - 1);
  memcpy(out.data(), &eh, sizeof eh);
  for (const Elf64_Shdr& h : headers) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&h);
    out.insert(out.end(), p, p + sizeof h);
  }
  return out;
}

// Copies the value's memory as it is, in the byte order of the host. That matches the files built
// here, marked little-endian, only on a little-endian machine.
template <class T>
std::vector<unsigned char> bytes_of(const T& v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
  return std::vector<unsigned char>(p, p + sizeof v);
}

// Builds two notes, each with name size, description size and type, then the padded name and the
// padded description. The first has sizes 5 and 3 so that both need padding: aligned to 4 it ends
// at 24 (12 + 5 to 20, + 3 to 24), aligned to 8 at 32. A reader that steps by the wrong alignment
// misses the second note. Padding counts from the start of the notes, which agrees with file
// offsets because make_elf aligns section data to 8.
std::vector<unsigned char> note(uint32_t align, const std::vector<unsigned char>& desc) {
  std::vector<unsigned char> n;
  auto put32 = [&](uint32_t v) { auto b = bytes_of(v); n.insert(n.end(), b.begin(), b.end()); };
  auto pad = [&] { while (n.size() % align) n.push_back(0); };
  // A note of another owner first, so that the walk to the next note is checked too.
  put32(5); put32(3); put32(1);
  for (char c : std::string("Xorg") + '\0') n.push_back(c);
  pad();
  n.insert(n.end(), {1, 2, 3});
  pad();
  put32(4); put32(uint32_t(desc.size())); put32(NT_GNU_BUILD_ID);
  for (char c : std::string("GNU") + '\0') n.push_back(c);
  pad();
  n.insert(n.end(), desc.begin(), desc.end());
  pad();
  return n;
}

std::vector<unsigned char> as_vec(keel::Bytes b) { return std::vector<unsigned char>(b.ptr, b.ptr + b.len); }

TEST(ElfObject, BuildIdOfNotesAlignedToFourAndEight) {
  // 13 bytes is no multiple of 4 or 8, so padding follows the id in the file and must not be
  // returned as part of it.
  const std::vector<unsigned char> id = {0xab, 0xcd, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (uint32_t align : {4u, 8u}) {
    auto file = make_elf({{".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, align, 0, note(align, id)}});
    auto obj = elf::Object::parse(keel::Bytes(file.data(), file.size()));
    ASSERT_TRUE(obj.is_some()) << align;
    auto got = obj->build_id();
    ASSERT_TRUE(got.is_some()) << align;
    EXPECT_EQ(as_vec(*got), id) << "alignment " << align;
  }
}

TEST(ElfObject, StaticTableWithOnlyTheNullEntryFallsBackToDynamicSymbols) {
  // The static table exists but holds no usable symbol. A reader that chose it merely because it
  // is there would find nothing.
  std::vector<unsigned char> null_only = bytes_of(Elf64_Sym{});
  // The length is given because the text starts with a NUL: 1 + 12 + 1 = 14 bytes, with the name
  // at offset 1.
  std::string dynstr = std::string("\0dyn_function\0", 14);
  Elf64_Sym fn{};
  fn.st_name = 1;
  fn.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
  // Any index other than SHN_UNDEF will do, as it only has to mark the function as defined.
  fn.st_shndx = 1;
  fn.st_value = 0x1000;
  fn.st_size = 0x20;
  std::vector<unsigned char> dyn = bytes_of(Elf64_Sym{});
  auto f = bytes_of(fn);
  dyn.insert(dyn.end(), f.begin(), f.end());
  // Sections 1..4: .symtab (null entry only, strings in 2), .strtab, .dynsym (strings in 4), .dynstr.
  auto file = make_elf({{".symtab", SHT_SYMTAB, 0, 8, 2, null_only},
                        {".strtab", SHT_STRTAB, 0, 1, 0, {0}},
                        {".dynsym", SHT_DYNSYM, SHF_ALLOC, 8, 4, dyn},
                        {".dynstr", SHT_STRTAB, SHF_ALLOC, 1, 0, std::vector<unsigned char>(dynstr.begin(), dynstr.end())}});
  auto obj = elf::Object::parse(keel::Bytes(file.data(), file.size()));
  ASSERT_TRUE(obj.is_some());
  auto name = obj->search_symtab(0x1010);
  ASSERT_TRUE(name.is_some());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->ptr), name->len), "dyn_function");
}

// The lookup as the symbol table defines it, written out plainly: the kept entries in table
// order as whole entries, sorted by address with the library's unstable sort, searched by
// halving. Among symbols of one address, the sort's order decides which one is found.
struct RefSym {
  uint64_t address, size;
  uint32_t name;
};

struct RefTable {
  std::vector<RefSym> syms;
  std::string strtab;

  // Halving leaves lo just after the last entry whose address is not above addr. For addresses
  // 0x1000, 0x1040, 0x1040 and addr 0x1050, lo goes 0, 2, 3, so the later of the two aliases is
  // taken.
  std::string lookup(uint64_t addr) const {
    size_t lo = 0, hi = syms.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (syms[mid].address <= addr) lo = mid + 1;
      else hi = mid;
    }
    // The end counts as covered: a symbol at 0x1000 of size 0x10 is found at 0x1010 and not at
    // 0x1011. Only the one entry is tried; if it is too short, an alias that would cover the
    // address is not looked for.
    if (lo == 0 || syms[lo - 1].address + syms[lo - 1].size < addr) return "<none>";
    return std::string(strtab.c_str() + syms[lo - 1].name);
  }
};

// Reads the file by plain offsets, so it is meant for intact files only. It takes a static table
// of at least two entries, that is more than the null one, and otherwise the first dynamic table.
// Without either the result is empty.
RefTable reference_table(const std::vector<unsigned char>& file) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), file.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr* table = nullptr;
  for (const Elf64_Shdr& h : sh)
    if (h.sh_type == SHT_SYMTAB && h.sh_size >= 2 * sizeof(Elf64_Sym)) table = &h;
  for (const Elf64_Shdr& h : sh)
    if (!table && h.sh_type == SHT_DYNSYM) table = &h;
  RefTable ref;
  if (!table) return ref;
  // A symbol table's sh_link is the index of the section with its strings.
  const Elf64_Shdr& str = sh[table->sh_link];
  ref.strtab.assign(reinterpret_cast<const char*>(file.data() + str.sh_offset), str.sh_size);
  for (size_t i = 0; i < table->sh_size / sizeof(Elf64_Sym); ++i) {
    Elf64_Sym s;
    std::memcpy(&s, file.data() + table->sh_offset + i * sizeof s, sizeof s);
    int type = ELF64_ST_TYPE(s.st_info);
    if ((type == STT_FUNC || type == STT_OBJECT) && s.st_shndx != SHN_UNDEF)
      ref.syms.push_back(RefSym{s.st_value, s.st_size, s.st_name});
  }
  // Only addresses are compared, so the order of aliases follows from the sort and from the order
  // in which entries were kept above. Another sort, or another order of input, could pick a
  // different alias and make the expected names differ from the library's.
  keel::slice::sort_unstable(ref.syms, [](const RefSym& a, const RefSym& b) { return a.address < b.address; });
  return ref;
}

std::string name_of(keel::Option<keel::Bytes> n) {
  return n ? std::string(reinterpret_cast<const char*>(n->ptr), n->len) : std::string("<none>");
}

// Every symbol's start, end and the addresses just outside, through the first lookups of fresh
// objects (a sample) and through one object that has long gone over to its sorted entries.
void expect_reference_lookups(const std::vector<unsigned char>& file, const char* what) {
  RefTable ref = reference_table(file);
  // Without kept symbols the loops below would check next to nothing and still pass.
  ASSERT_FALSE(ref.syms.empty()) << what;
  std::vector<uint64_t> addrs = {0, ~uint64_t(0)};
  for (const RefSym& s : ref.syms)
    for (uint64_t a : {s.address - 1, s.address, s.address + s.size, s.address + s.size + 1}) addrs.push_back(a);
  keel::Bytes bytes(file.data(), file.size());
  // Keeps the number of fresh parses to 64 at most. For 60 symbols there are 242 addresses, so the
  // stride is 4 and 61 of them are tried; large libraries would take far too long otherwise.
  size_t stride = addrs.size() / 64 + 1;
  for (size_t i = 0; i < addrs.size(); i += stride) {
    auto fresh = elf::Object::parse(bytes);
    ASSERT_TRUE(fresh.is_some()) << what;
    EXPECT_EQ(name_of(fresh->search_symtab(addrs[i])), ref.lookup(addrs[i])) << what << " first lookup at 0x" << std::hex << addrs[i];
  }
  // One object now answers all addresses in turn, so its later lookups are compared with the same
  // reference as the first lookups above.
  auto obj = elf::Object::parse(bytes);
  ASSERT_TRUE(obj.is_some()) << what;
  for (uint64_t a : addrs) EXPECT_EQ(name_of(obj->search_symtab(a)), ref.lookup(a)) << what << " at 0x" << std::hex << a;
  EXPECT_EQ(obj->symbol_count(), ref.syms.size()) << what;
}

// A table of 60 kept symbols in a scrambled order, most of them sharing an address with others
// of different sizes (so the one found decides whether an address is covered), and entries that
// lookups skip. `far` puts one symbol at an address too high to share a word with its index.
std::vector<unsigned char> aliased_symbols_file(bool far) {
  std::string strtab(1, '\0');
  std::vector<Elf64_Sym> syms(1, Elf64_Sym{});
  // Appends a symbol together with its name. The name's offset is read before the string table
  // grows.
  auto add = [&](const std::string& name, unsigned type, uint16_t shndx, uint64_t value, uint64_t size) {
    Elf64_Sym s{};
    s.st_name = uint32_t(strtab.size());
    strtab += name + '\0';
    s.st_info = ELF64_ST_INFO(STB_GLOBAL, type);
    s.st_shndx = shndx;
    s.st_value = value;
    s.st_size = size;
    syms.push_back(s);
  };
  // A fixed seed and unsigned 32-bit arithmetic, which wraps, give the same table in each run.
  uint32_t seed = 12345;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245 + 12345;
    uint64_t group = (seed >> 16) % 12;
    // Groups lie 0x40 apart, so these sizes cover the start alone, part of the gap, all of it up
    // to the next group, and the next group's start as well.
    const uint64_t sizes[] = {0, 0x10, 0x3f, 0x40};
    uint64_t value = far && i == 30 ? 0xfff0000000001000 : 0x1000 + 0x40 * group;
    add("sym" + std::to_string(i) + "_at_" + std::to_string(group), i % 5 == 0 ? STT_OBJECT : STT_FUNC, 1, value,
        sizes[(seed >> 8) % 4]);
    if (i % 17 == 0) {  // skipped: no type, a section symbol, an undefined function
      // These start 1 to 3 bytes after the kept symbol and are long, so a lookup that failed to
      // skip them would prefer them for the addresses that follow. They are added for i = 0, 17,
      // 34 and 51, which makes 12 entries beyond the 60 kept.
      add("notype" + std::to_string(i), STT_NOTYPE, 1, value + 1, 0x100);
      add("section" + std::to_string(i), STT_SECTION, 1, value + 2, 0x100);
      add("undefined" + std::to_string(i), STT_FUNC, SHN_UNDEF, value + 3, 0x100);
    }
  }
  std::vector<unsigned char> table;
  for (const Elf64_Sym& s : syms) {
    auto b = bytes_of(s);
    table.insert(table.end(), b.begin(), b.end());
  }
  return make_elf({{".symtab", SHT_SYMTAB, 0, 8, 2, table},
                   {".strtab", SHT_STRTAB, 0, 1, 0, std::vector<unsigned char>(strtab.begin(), strtab.end())}});
}

TEST(ElfObject, SymbolLookupsFindWhatTheSortedTableFinds) {
  expect_reference_lookups(aliased_symbols_file(false), "aliases");
  expect_reference_lookups(aliased_symbols_file(true), "aliases and a far address");
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&hesk::rt::cleanup), &info), 0);
  // Real files add what the made-up table lacks: many symbols, and the order in which a linker
  // writes them.
  expect_reference_lookups(read_file(info.dli_fname), "the library");
  expect_reference_lookups(read_file("/proc/self/exe"), "the program");
}

// This stream and the next must both inflate to exactly what inflate_plain builds, so a change to
// that text needs new bytes in both.
const unsigned char STORED[] = {0x78, 0x01, 0x01, 0x70, 0x00, 0x8f, 0xff, 0x69, 0x6e, 0x66, 0x6c, 0x61, 0x74, 0x65, 0x20, 0x6d, 0x65, 0x3a, 0x20, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x3e, 0x23, 0x1e, 0x34};
const unsigned char FIXED[] = {0x78, 0xda, 0xcb, 0xcc, 0x4b, 0xcb, 0x49, 0x2c, 0x49, 0x55, 0xc8, 0x4d, 0xb5, 0x52, 0x48, 0x4c, 0x4a, 0x26, 0x1b, 0x31, 0x30, 0x32, 0x31, 0xb3, 0xb0, 0xb2, 0xb1, 0x73, 0x70, 0x72, 0x71, 0xf3, 0xf0, 0xf2, 0xf1, 0x0b, 0x08, 0x0a, 0x09, 0x8b, 0x88, 0x8a, 0x89, 0x4b, 0x48, 0x4a, 0x49, 0xcb, 0xc8, 0xca, 0xc9, 0x2b, 0x28, 0x2a, 0x29, 0xab, 0xa8, 0xaa, 0xa9, 0x03, 0x00, 0x3e, 0x23, 0x1e, 0x34};

// Gives 12 + 60 + 40 = 112 bytes. The last part starts with a NUL, so the result must be compared
// by length and not as a C string. The size also has to stay below 256, because a test below
// stores it in a single byte.
std::string inflate_plain() {
  std::string s = "inflate me: ";
  for (int i = 0; i < 5; ++i) s += "abcabcabcabc";
  for (int i = 0; i < 40; ++i) s += char(i);
  return s;
}

TEST(Inflate, StoredAndHuffmanBlocksAndTheirFaults) {
  const std::string plain = inflate_plain();
  for (auto [stream, len] : {std::pair{STORED, sizeof STORED}, std::pair{FIXED, sizeof FIXED}}) {
    std::vector<unsigned char> out(plain.size());
    ASSERT_TRUE(elf::decompress_zlib(keel::Bytes(stream, len), keel::BytesMut(out.data(), out.size())));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    // A buffer of the wrong size, a cut stream, a bad check and trailing bytes all fail.
    std::vector<unsigned char> small(plain.size() - 1), big(plain.size() + 1);
    // The output buffer must have exactly the inflated size; a larger one is refused just as a
    // smaller one is.
    EXPECT_FALSE(elf::decompress_zlib(keel::Bytes(stream, len), keel::BytesMut(small.data(), small.size())));
    EXPECT_FALSE(elf::decompress_zlib(keel::Bytes(stream, len), keel::BytesMut(big.data(), big.size())));
    for (size_t cut : {size_t(0), size_t(2), len / 2, len - 1})
      EXPECT_FALSE(elf::decompress_zlib(keel::Bytes(stream, cut), keel::BytesMut(out.data(), out.size()))) << cut;
    std::vector<unsigned char> bad(stream, stream + len);
    // A zlib stream ends with its checksum, so this damages the check while the compressed data
    // stays intact.
    bad.back() ^= 1;
    EXPECT_FALSE(elf::decompress_zlib(keel::Bytes(bad.data(), bad.size()), keel::BytesMut(out.data(), out.size())));
    bad.assign(stream, stream + len);
    bad.push_back(0);
    EXPECT_FALSE(elf::decompress_zlib(keel::Bytes(bad.data(), bad.size()), keel::BytesMut(out.data(), out.size())));
    // Flipping any bit never reads or writes outside the buffers.
    for (size_t i = 0; i < len * 8; i += 3) {
      // Takes every third bit of the stream: bits 0, 3 and 6 of the first byte, then 1, 4 and 7 of
      // the second. The result is ignored, so what these rounds can show is a crash or a report
      // from a memory checker.
      bad.assign(stream, stream + len);
      bad[i / 8] ^= uint8_t(1u << (i % 8));
      (void)elf::decompress_zlib(keel::Bytes(bad.data(), bad.size()), keel::BytesMut(out.data(), out.size()));
    }
  }
}

// A stream of several stored blocks inflates only as far as asked, a block at a time, and
// then on to the end with its check; a cut stream never completes.
TEST(Inflate, OnRequestBlockByBlock) {
  constexpr size_t BLOCK = 1000, BLOCKS = 5;
  std::vector<unsigned char> plain(BLOCK * BLOCKS), stream = {0x78, 0x01};
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so data written to the
  // wrong place shows up in the comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = (unsigned char)(i * 7 + i / 251);
  for (size_t b = 0; b < BLOCKS; ++b) {
    // A stored block starts with a byte whose lowest bit marks the last block and whose type bits
    // are zero.
    stream.push_back(b + 1 == BLOCKS ? 1 : 0);
    // The length and its complement follow, low byte first: 1000 is 0x03e8, which gives e8 03 17
    // fc.
    stream.insert(stream.end(), {BLOCK & 0xff, BLOCK >> 8, ~BLOCK & 0xff, (~BLOCK >> 8) & 0xff});
    stream.insert(stream.end(), plain.begin() + b * BLOCK, plain.begin() + (b + 1) * BLOCK);
  }
  // The Adler-32 checksum that ends a zlib stream: a starts at 1 and sums the bytes, c sums the
  // values of a, both modulo 65521. It is written high byte first, with c in the upper half.
  uint32_t a = 1, c = 0;
  for (unsigned char v : plain) a = (a + v) % 65521, c = (c + a) % 65521;
  for (int shift : {24, 16, 8, 0}) stream.push_back((unsigned char)((c << 16 | a) >> shift));

  std::vector<unsigned char> out(plain.size());
  using hesk::backtrace_vo::symbolize::debuginfo::Inflation;
  auto z = Inflation::start(keel::Bytes(stream.data(), stream.size()), keel::BytesMut(out.data(), out.size()));
  ASSERT_TRUE(z.is_some());
  // Blocks are inflated whole, so asking for one byte gives 1000, and asking for 2001 below gives
  // 3000.
  EXPECT_EQ(z->reach(1), BLOCK);
  EXPECT_EQ(z->reach(BLOCK), BLOCK) << "a prefix already there inflates nothing more";
  EXPECT_EQ(z->reach(2 * BLOCK + 1), 3 * BLOCK);
  EXPECT_FALSE(z->complete());
  // The output buffer started as zeros, so its last 2000 bytes must still be zero.
  EXPECT_TRUE(std::equal(out.begin() + 3 * BLOCK, out.end(), std::vector<unsigned char>(2 * BLOCK).begin()))
      << "nothing past the asked-for blocks is written";
  // A request beyond the end stops at the end, here 5000 bytes.
  EXPECT_EQ(z->reach(~size_t(0)), plain.size());
  EXPECT_TRUE(z->complete());
  EXPECT_EQ(out, plain);

  // The first cut removes only the last byte of the checksum, so all the data is there and the
  // stream still must not count as complete. The second, at 2515 of 5031 bytes, ends inside the
  // third block.
  for (size_t cut : {stream.size() - 1, stream.size() / 2}) {
    std::vector<unsigned char> part(plain.size());
    auto t = Inflation::start(keel::Bytes(stream.data(), cut), keel::BytesMut(part.data(), part.size()));
    // Starting succeeds on a cut stream too, so users have to ask complete() before they rely on
    // the whole output.
    ASSERT_TRUE(t.is_some());
    EXPECT_LE(t->reach(plain.size()), plain.size());
    EXPECT_FALSE(t->complete()) << cut;
  }
}

TEST(ElfObject, CompressedSectionsInflateIntoTheStash) {
  const std::string plain = inflate_plain();
  Elf64_Chdr ch{};
  ch.ch_type = ELFCOMPRESS_ZLIB;
  ch.ch_size = plain.size();
  ch.ch_addralign = 1;
  // The standard form of a compressed section: an Elf64_Chdr with the inflated size, then the zlib
  // stream.
  std::vector<unsigned char> gabi = bytes_of(ch);
  gabi.insert(gabi.end(), FIXED, FIXED + sizeof FIXED);
  // The older form: the letters ZLIB, the inflated size as eight bytes with the high byte first,
  // then the stream. The size of 112 fits in the last byte.
  std::vector<unsigned char> old = {'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, uint8_t(plain.size())};
  old.insert(old.end(), STORED, STORED + sizeof STORED);
  Elf64_Chdr huge = ch;
  // Deflate expands data by a factor of about a thousand at most, so a reader can refuse this
  // claim of 2^40 bytes before it reserves any memory.
  huge.ch_size = uint64_t(1) << 40;  // a size no stream of this length can give
  std::vector<unsigned char> lie = bytes_of(huge);
  lie.insert(lie.end(), FIXED, FIXED + sizeof FIXED);
  auto file = make_elf({{".debug_line", SHT_PROGBITS, SHF_COMPRESSED, 1, 0, gabi},
                        {".zdebug_info", SHT_PROGBITS, 0, 1, 0, old},
                        {".debug_str", SHT_PROGBITS, SHF_COMPRESSED, 1, 0, lie}});
  auto obj = elf::Object::parse(keel::Bytes(file.data(), file.size()));
  ASSERT_TRUE(obj.is_some());
  // Inflated sections live in the stash, so it has to outlast the spans taken from it below.
  hesk::backtrace_vo::symbolize::debuginfo::stash::Stash stash;
  auto line = obj->section(stash, keel::Str(".debug_line"));
  ASSERT_TRUE(line.is_some());
  EXPECT_EQ(std::string(line->ptr, line->ptr + line->len), plain);
  auto info = obj->section(stash, keel::Str(".debug_info"));
  ASSERT_TRUE(info.is_some()) << "the .zdebug_ form stands in for a missing .debug_ section";
  EXPECT_EQ(std::string(info->ptr, info->ptr + info->len), plain);
  EXPECT_FALSE(obj->section(stash, keel::Str(".debug_str")).is_some());
  EXPECT_FALSE(obj->section(keel::Str(".debug_line")).is_some()) << "without a stash nothing is inflated";
}

TEST(Symbolize, LibraryLoadedAfterTheFirstResolutionResolves) {
  names_at(reinterpret_cast<uintptr_t>(&hesk_test_symbol_target) + 1);  // the cache exists now
  struct Candidate { const char* library; const char* symbol; };
  // libz is not in the cross sysroot; libatomic is.
  const Candidate candidates[] = {{"libz.so.1", "inflate"}, {"libatomic.so.1", "__atomic_is_lock_free"}};
  for (const Candidate& c : candidates) {
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already there.
    if (dlopen(c.library, RTLD_NOW | RTLD_NOLOAD)) continue;  // already loaded: proves nothing
    // The handle stays open so that the function's code remains mapped while its address is
    // resolved.
    void* h = dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
    if (!h) continue;
    void* fn = dlsym(h, c.symbol);
    ASSERT_NE(fn, nullptr);
    auto names = names_at(reinterpret_cast<uintptr_t>(fn) + 1);
    ASSERT_FALSE(names.empty()) << c.library;
    // Inlined calls may be reported first, so the function itself is the last name.
    EXPECT_EQ(names.back(), c.symbol);
    return;
  }
  GTEST_SKIP() << "no library to load here";
}

}  // namespace

namespace {

// The C library's debug file from the distribution (found by build id, its sections
// compressed): a function of the C library gets a source file and line.
TEST(Symbolize, CLibraryThroughItsDebugFileByBuildId) {
  Dl_info info;
  void* fn = dlsym(RTLD_DEFAULT, "qsort");
  ASSERT_NE(fn, nullptr);
  ASSERT_NE(dladdr(fn, &info), 0);
  auto data = read_file(info.dli_fname);
  auto obj = elf::Object::parse(keel::Bytes(data.data(), data.size()));
  ASSERT_TRUE(obj.is_some());
  auto id = obj->build_id();
  ASSERT_TRUE(id.is_some());
  auto path = sym::debuginfo::locate_build_id(*id);
  // A path is given even when the file it names does not exist, so the test looks for the file
  // itself and skips where the debug package is not installed.
  if (!path || access(std::string(reinterpret_cast<const char*>(path->as_bytes().ptr), path->len()).c_str(), R_OK) != 0)
    GTEST_SKIP() << "no debug file for the C library here (Debian: libc6-dbg)";
  std::vector<std::string> files;
  std::vector<std::string> names;
  sym::resolve(reinterpret_cast<uintptr_t>(fn) + 8, [&](const sym::Symbol& s) {
    EXPECT_EQ(s.kind, sym::Symbol::Kind::Frame);
    if (s.name) names.emplace_back(reinterpret_cast<const char*>(s.name->ptr), s.name->len);
    // A file name counts only together with a line number, since the test is about source
    // locations and a name from a symbol table has neither.
    if (s.filename && s.lineno) files.emplace_back(reinterpret_cast<const char*>(s.filename->ptr), s.filename->len);
  });
  ASSERT_FALSE(names.empty());
  // Searches within the name, because the C library may use an internal variant of it in its debug
  // information.
  EXPECT_NE(names.back().find("qsort"), std::string::npos) << names.back();
  ASSERT_FALSE(files.empty());
  // stdlib/ is the directory of the C library's sources that holds qsort.
  EXPECT_NE(files.back().find("stdlib/"), std::string::npos) << files.back();
}

}  // namespace
