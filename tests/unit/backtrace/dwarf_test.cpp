// The DWARF reader over debug sections assembled by hand, for layouts that compilers do not
// produce on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backtrace/dwarf.h"

namespace dwarf = hesk::backtrace_vo::symbolize::dwarf;
using keel::Bytes;

namespace {

struct Buf {
  std::vector<uint8_t> b;
  Buf& u8(uint64_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Buf& fixed(uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b.push_back(uint8_t(i < 8 ? v >> (8 * i) : 0));
    return *this;
  }
  Buf& uleb(uint64_t v) {
    do {
      uint8_t c = v & 0x7f;
      v >>= 7;
      b.push_back(uint8_t(c | (v ? 0x80 : 0)));
    } while (v);
    return *this;
  }
  Buf& str(const char* s) {
    do b.push_back(uint8_t(*s)); while (*s++);
    return *this;
  }
  Buf& append(const Buf& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  // Prefixes the 4-byte length of everything after it.
  Buf with_length() const {
    Buf out;
    out.fixed(b.size(), 4).append(*this);
    return out;
  }
  Bytes bytes() const { return Bytes(b.data(), b.size()); }
};

constexpr uint64_t LO = 0x1000, SIZE = 0x100;

// A version 5 unit holding one function at [LO, LO + SIZE), whose line table's header declares
// `line_addr_size` and whose file entries carry an address-form attribute, with one row of
// line 42 over the whole function.
struct Unit5 {
  Buf abbrev, info, line;

  explicit Unit5(unsigned line_addr_size) {
    abbrev.uleb(1).uleb(0x11).u8(1);                        // compile unit, with children
    abbrev.uleb(0x03).uleb(0x08).uleb(0x10).uleb(0x17);     // name: string, stmt_list: sec_offset
    abbrev.uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06);     // low_pc: addr, high_pc: data4
    abbrev.uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x2e).u8(0);                        // subprogram, no children
    abbrev.uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).uleb(0).uleb(0);
    abbrev.uleb(0);

    Buf body;
    body.fixed(5, 2).u8(1).u8(8).fixed(0, 4);               // version, DW_UT_compile, address size, abbrevs
    body.uleb(1).str("t.c").fixed(0, 4).fixed(LO, 8).fixed(SIZE, 4);
    body.uleb(2).str("f").fixed(LO, 8).fixed(SIZE, 4);
    body.uleb(0);
    info = body.with_length();

    Buf tables;
    tables.u8(1).uleb(1).uleb(0x08);                        // directories: path as string
    tables.uleb(1).str("/src");
    tables.u8(3).uleb(1).uleb(0x08).uleb(2).uleb(0x0f);     // files: path, directory index,
    tables.uleb(0x2001).uleb(0x01);                         // and a vendor field of address form
    tables.uleb(2);
    for (const char* name : {"t.c", "t.c"}) tables.str(name).uleb(0).fixed(LO, line_addr_size);
    Buf header;
    header.u8(1).u8(1).u8(1).u8(uint8_t(-5)).u8(14).u8(13);  // min_inst .. opcode_base
    for (int n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.u8(uint64_t(n));
    header.append(tables);
    Buf program;
    program.u8(0).uleb(1 + line_addr_size).u8(2).fixed(LO, line_addr_size);  // set_address
    program.u8(3).uleb(41).u8(1);                                            // line 42, copy
    program.u8(2).uleb(SIZE).u8(0).uleb(1).u8(1);                            // end_sequence
    Buf rest;
    rest.fixed(5, 2).u8(line_addr_size).u8(0).fixed(header.b.size(), 4).append(header).append(program);
    line = rest.with_length();
  }

  dwarf::Sections sections() const {
    dwarf::Sections s{};
    s.abbrev = abbrev.bytes();
    s.info = info.bytes();
    s.line = line.bytes();
    return s;
  }
};

TEST(DwarfLines, HeaderWithAddressesWiderThan64BitsIsRejected) {
  struct Case {
    unsigned addr_size;
    bool has_line;
  } cases[] = {{8, true}, {4, true}, {9, false}, {16, false}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr_size);
    Unit5 unit(c.addr_size);
    dwarf::Sections s = unit.sections();
    auto cx = dwarf::Context::build(s, nullptr, nullptr, dwarf::SplitLoader{});
    auto frames = cx->find_frames(LO + 0x10);
    // The function is found either way; only the malformed table gives no location.
    ASSERT_EQ(frames.len, 1u);
    ASSERT_TRUE(frames[0].name.is_some());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].name->ptr), frames[0].name->len), "f");
    if (c.has_line) {
      ASSERT_TRUE(frames[0].line.is_some());
      EXPECT_EQ(*frames[0].line, 42u);
    } else {
      EXPECT_FALSE(frames[0].line.is_some());
      EXPECT_FALSE(frames[0].file.is_some());
    }
  }
}

}  // namespace
