// libFuzzer target: the DWARF reader and the inflater over hostile bytes. Mode byte 0: the
// input is a table of ten section lengths (u32 each) followed by the sections .debug_info,
// _abbrev, _line, _str, _line_str, _addr, _str_offsets, _ranges, _rnglists and _aranges, each
// copied into a buffer of its exact size (the low bit of the first length byte also makes
// them a package), and then addresses (u64 each) to look up; every name
// and file returned must be readable to its end. Mode byte 1: a zlib stream and a 2-byte
// output size for decompress_zlib.
#include <cstdint>
#include <cstring>
#include <vector>

#include "backtrace/dwarf.h"
#include "backtrace/elf.h"

namespace dwarf = hesk::backtrace_vo::symbolize::dwarf;
namespace elf = hesk::backtrace_vo::symbolize::debuginfo::elf;
using keel::Bytes;

namespace {

volatile unsigned sink;

void touch(keel::Option<Bytes> b) {
  if (!b) return;
  unsigned s = 0;
  for (size_t i = 0; i < b->len; ++i) s += b->ptr[i];
  sink = s;
}

constexpr size_t SECTIONS = 10;

void fuzz_dwarf(const uint8_t* data, size_t size) {
  if (size < SECTIONS * 4) return;
  std::vector<std::vector<uint8_t>> secs(SECTIONS);
  size_t pos = SECTIONS * 4;
  for (size_t i = 0; i < SECTIONS; ++i) {
    uint32_t len;
    memcpy(&len, data + 4 * i, 4);
    size_t n = len < size - pos ? len : size - pos;
    secs[i].assign(data + pos, data + pos + n);
    pos += n;
  }
  auto b = [&](size_t i) { return Bytes(secs[i].data(), secs[i].size()); };
  dwarf::Sections s{};
  s.info = b(0);
  s.abbrev = b(1);
  s.line = b(2);
  s.str = b(3);
  s.line_str = b(4);
  s.addr = b(5);
  s.str_offsets = b(6);
  s.ranges = b(7);
  s.rnglists = b(8);
  s.aranges = b(9);
  // The same bytes serve as the supplementary file, so references into it resolve too, and
  // as a package whose index is the aranges bytes, so that skeleton units look into it.
  dwarf::PackageSections pkg{};
  pkg.cu_index = s.aranges;
  pkg.dwo = dwarf::DwoSections{s.abbrev, s.info, s.line, s.str, s.str_offsets, Bytes(), Bytes(), Bytes(), s.rnglists};
  auto cx = dwarf::Context::build(s, &s, (data[0] & 1) ? &pkg : nullptr, dwarf::SplitLoader{});
  std::vector<uint64_t> addrs = {0, 1, 0x1000, ~uint64_t(0)};
  for (; pos + 8 <= size && addrs.size() < 64; pos += 8) {
    uint64_t a;
    memcpy(&a, data + pos, 8);
    addrs.push_back(a);
  }
  for (uint64_t a : addrs) {
    for (const dwarf::Frame& f : cx->find_frames(a)) {
      touch(f.name);
      touch(f.file);
    }
  }
}

void fuzz_inflate(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t out_len = size_t(data[0]) | size_t(data[1]) << 8;
  std::vector<uint8_t> in(data + 2, data + size), out(out_len);
  (void)elf::decompress_zlib(Bytes(in.data(), in.size()), keel::BytesMut(out.data(), out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) fuzz_inflate(data + 1, size - 1);
  else fuzz_dwarf(data + 1, size - 1);
  return 0;
}
