// The library's own zlib inflater (RFC 1950 wrapper, RFC 1951 data) for compressed debug
// sections: one call into a buffer of known size, with the Adler-32 check.
#include <string.h>

#include "backtrace/elf.h"

namespace hesk::backtrace_vo::symbolize::debuginfo::elf {

// The inflater's pieces, used block by block by Inflation.
inline namespace inflate_detail {

using keel::u16;
using keel::u8;

constexpr int MAX_BITS = 15;
constexpr int FAST_BITS = 10;  // codes up to this long decode with one table lookup
constexpr int MAX_LITLEN = 288;
constexpr int MAX_DIST = 30;

struct BitReader {
  const u8* in;
  usize len;
  usize pos = 0;
  u64 buf = 0;
  int count = 0;
  bool overrun = false;

  // At least `need` bits (up to 32) in the buffer, or an overrun once the input is gone.
  bool fill(int need) {
    while (count < need) {
      if (pos == len) {
        // Zero bits past the end let a short final code still decode from the table;
        // using them is an overrun, detected when they are consumed.
        if (count + 8 > 56) return false;
        count += 8;
        ++phantom;
        continue;
      }
      buf |= u64(in[pos++]) << count;
      count += 8;
    }
    return true;
  }
  int phantom = 0;
  u32 bits(int n) {
    fill(n);
    u32 v = u32(buf & ((u64(1) << n) - 1));
    drop(n);
    return v;
  }
  void drop(int n) {
    buf >>= n;
    count -= n;
    if (count < phantom * 8) overrun = true;
  }
  // Discards the bits up to the next byte boundary.
  void align() { drop(count % 8); }
};

struct Huffman {
  u16 count[MAX_BITS + 1];
  u16 symbol[MAX_LITLEN];
  u16 fast[1 << FAST_BITS];  // symbol << 4 | length; 0 means a longer code

  // False for an over-subscribed set of lengths; incomplete sets are accepted and their
  // missing codes fail when met.
  bool build(const u8* lengths, int n) {
    memset(count, 0, sizeof count);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= MAX_BITS; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    u16 offs[MAX_BITS + 2];
    offs[1] = 0;
    for (int len = 1; len < MAX_BITS; ++len) offs[len + 1] = u16(offs[len] + count[len]);
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbol[offs[lengths[i]]++] = u16(i);
    memset(fast, 0, sizeof fast);
    // Canonical codes, entered bit-reversed because the stream is read from the low bit up.
    u32 code = 0;
    int index = 0;
    for (int len = 1; len <= FAST_BITS; ++len) {
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        u32 rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
        for (u32 fill = rev; fill < (1u << FAST_BITS); fill += 1u << len)
          fast[fill] = u16(symbol[index] << 4 | len);
      }
      code <<= 1;
    }
    count[0] = 0;
    return true;
  }

  int decode(BitReader& br) const {
    br.fill(MAX_BITS);
    u16 e = fast[br.buf & ((1u << FAST_BITS) - 1)];
    if (e != 0) {
      br.drop(e & 15);
      return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAX_BITS; ++len) {
      code |= int(br.buf >> (len - 1) & 1);
      int c = count[len];
      if (code - c < first) {
        br.drop(len);
        return symbol[index + (code - first)];
      }
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

constexpr u16 LEN_BASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                              35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 DIST_BASE[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Inflater {
  BitReader br;
  u8* out;
  usize cap;
  usize written = 0;
  Huffman lit, dist;

  bool codes() {
    for (;;) {
      int sym = lit.decode(br);
      if (sym < 0 || br.overrun) return false;
      if (sym < 256) {
        if (written == cap) return false;
        out[written++] = u8(sym);
      } else if (sym == 256) {
        return true;
      } else {
        sym -= 257;
        if (sym >= 29) return false;
        usize len = LEN_BASE[sym] + br.bits(LEN_EXTRA[sym]);
        int ds = dist.decode(br);
        if (ds < 0 || ds >= MAX_DIST || br.overrun) return false;
        usize d = DIST_BASE[ds] + br.bits(DIST_EXTRA[ds]);
        if (br.overrun || d > written || len > cap - written) return false;
        const u8* from = out + written - d;
        u8* to = out + written;
        for (usize i = 0; i < len; ++i) to[i] = from[i];  // overlapping copies repeat
        written += len;
      }
    }
  }

  bool stored() {
    br.align();
    // Whole bytes still in the bit buffer come first.
    u8 hdr[4];
    for (u8& b : hdr) b = u8(br.bits(8));
    if (br.overrun) return false;
    u16 n = u16(hdr[0] | hdr[1] << 8), nn = u16(hdr[2] | hdr[3] << 8);
    if (u16(~nn) != n) return false;
    if (n > cap - written) return false;
    usize i = 0;
    for (; i < n && br.count >= 8 + br.phantom * 8; ++i) out[written++] = u8(br.bits(8));
    if (n - i > br.len - br.pos) return false;
    if (n - i > 0) memcpy(out + written, br.in + br.pos, n - i);
    br.pos += n - i;
    written += n - i;
    return true;
  }

  bool fixed() {
    u8 l[MAX_LITLEN];
    int i = 0;
    for (; i < 144; ++i) l[i] = 8;
    for (; i < 256; ++i) l[i] = 9;
    for (; i < 280; ++i) l[i] = 7;
    for (; i < MAX_LITLEN; ++i) l[i] = 8;
    lit.build(l, MAX_LITLEN);
    u8 d[MAX_DIST];
    memset(d, 5, sizeof d);
    dist.build(d, MAX_DIST);
    return codes();
  }

  bool dynamic() {
    static constexpr u8 ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = int(br.bits(5)) + 257, ndist = int(br.bits(5)) + 1, ncode = int(br.bits(4)) + 4;
    if (nlen > 286 || ndist > MAX_DIST || br.overrun) return false;
    u8 lengths[MAX_LITLEN + MAX_DIST] = {};
    for (int i = 0; i < ncode; ++i) lengths[ORDER[i]] = u8(br.bits(3));
    Huffman lencode;
    if (br.overrun || !lencode.build(lengths, 19)) return false;
    int index = 0;
    while (index < nlen + ndist) {
      int sym = lencode.decode(br);
      if (sym < 0 || br.overrun) return false;
      if (sym < 16) {
        lengths[index++] = u8(sym);
        continue;
      }
      u8 value = 0;
      int repeat;
      if (sym == 16) {
        if (index == 0) return false;
        value = lengths[index - 1];
        repeat = 3 + int(br.bits(2));
      } else if (sym == 17) {
        repeat = 3 + int(br.bits(3));
      } else {
        repeat = 11 + int(br.bits(7));
      }
      if (br.overrun || index + repeat > nlen + ndist) return false;
      while (repeat--) lengths[index++] = value;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    if (!lit.build(lengths, nlen) || !dist.build(lengths + nlen, ndist)) return false;
    return codes();
  }
};

u32 adler32(const u8* p, usize n) {
  constexpr u32 MOD = 65521;
  constexpr usize CHUNK = 5552;  // the most bytes before the sums can overflow 32 bits
  u32 a = 1, b = 0;
  while (n > 0) {
    usize k = n < CHUNK ? n : CHUNK;
    n -= k;
    while (k--) {
      a += *p++;
      b += a;
    }
    a %= MOD;
    b %= MOD;
  }
  return b << 16 | a;
}

}  // namespace inflate_detail

bool decompress_zlib(Bytes input, keel::Slice<keel::u8> output) {
  auto inf = Inflation::start(input, output);
  if (!inf) return false;
  inf->reach(output.len);
  return inf->complete();
}

}  // namespace hesk::backtrace_vo::symbolize::debuginfo::elf

namespace hesk::backtrace_vo::symbolize::debuginfo {

using elf::Inflater;

keel::Option<Inflation> Inflation::start(keel::Bytes input, keel::BytesMut output) {
  if (input.len < 6) return keel::None;
  keel::u8 cmf = input.ptr[0], flg = input.ptr[1];
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (keel::u32(cmf) << 8 | flg) % 31 != 0 || (flg & 0x20)) return keel::None;
  Inflation z;
  z.in_ = input.ptr + 2;
  z.in_len_ = input.len - 2;
  z.out_ = output.ptr;
  z.cap_ = output.len;
  return z;
}

// One block; the Huffman tables live on the stack for its duration, so that nothing but the
// bit position is carried from one block to the next.
bool Inflation::block_one() {
  Inflater inf{elf::BitReader{in_, in_len_, pos_, bits_, count_, false, phantom_}, out_, cap_, written_};
  keel::u32 last = inf.br.bits(1);
  keel::u32 type = inf.br.bits(2);
  bool ok = !inf.br.overrun &&
            (type == 0 ? inf.stored() : type == 1 ? inf.fixed() : type == 2 ? inf.dynamic() : false) && !inf.br.overrun;
  // After the last block the trailer starts at the next byte.
  if (ok && last) inf.br.align();
  pos_ = inf.br.pos;
  bits_ = inf.br.buf;
  count_ = inf.br.count;
  phantom_ = inf.br.phantom;
  written_ = inf.written;
  if (!ok) {
    state_ = FAILED;
    return false;
  }
  if (last) finish();
  return true;
}

// After the last block: the whole input used up to the 4-byte trailer, the output filled, and
// the trailer's Adler-32 that of the output.
void Inflation::finish() {
  state_ = FAILED;
  // Bytes read ahead into the bit buffer belong to the trailer.
  if (phantom_ > 0 && count_ / 8 < phantom_) return;
  usize consumed = pos_ - usize(count_ / 8 - phantom_);
  usize rest = in_len_ - consumed;
  if (rest != 4 || written_ != cap_) return;
  const keel::u8* t = in_ + consumed;
  keel::u32 stated = keel::u32(t[0]) << 24 | keel::u32(t[1]) << 16 | keel::u32(t[2]) << 8 | t[3];
  if (stated == elf::adler32(out_, cap_)) state_ = DONE;
}

usize Inflation::reach(usize end) {
  if (end > cap_) end = cap_;
  while (state_ == GOING && (written_ < end || end == cap_)) block_one();
  return written_;
}

}  // namespace hesk::backtrace_vo::symbolize::debuginfo
