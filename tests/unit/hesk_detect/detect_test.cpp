// CPU feature detection: the capability-word extraction, the processor-text parse, the
// derivation table, the three sources on fixture files, and the cache words.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hesk_detect/detect/os/aarch64.h"
#include "hesk_detect/detect/os/mod.h"
#include "unit/expect_panic.h"

namespace {

namespace d = hesk_detect::detect;
using d::arch::aarch64::Feature;
using d::cache::FeatureSet;
using d::os::aarch64::AtHwcap;

// Detection is followed from raw input to cached answer: capability words or processor text become
// AtHwcap flags, cache() derives from them a FeatureSet with one bit per Feature index, and the
// cache words store that set in slices of 63 bits. Most checks turn sets and flags into
// space-separated names, so a failure prints readable text. Temporary files take the place of the
// system's own, which keeps the source tests independent of the host. Only the cache test runs
// detection on the real machine, and it overwrites the process-wide cache words for a while before
// restoring them.
constexpr unsigned FEATURES = unsigned(Feature::_last);

// Features come out by ascending index, not in the order their flags were given: the flags "fp
// asimd" give "neon fp", since neon is index 0 and fp index 2. All 128 bits are scanned, so a
// stray high bit changes the string and fails the comparison.
std::string names(FeatureSet set) {
  std::string out;
  for (unsigned i = 0; i < 128; ++i) {
    if (!((set >> i) & 1)) continue;
    if (!out.empty()) out += ' ';
    // These bits must not reach to_str, which panics on Feature::_last.
    if (i >= FEATURES) {
      out += "bit" + std::to_string(i);
      continue;
    }
    keel::Str n = d::arch::aarch64::to_str(Feature(i));
    out.append(n.ptr, n.len);
  }
  return out;
}

// The flags named in `list` (tokens separated by spaces), through the processor-text parse.
AtHwcap flags(const std::string& list) {
  // The blank after the colon is required: the parser finds no value in a line without it.
  std::string text = "processor\t: 0\nFeatures\t: " + list + "\n";
  return AtHwcap::from(d::os::cpuinfo::CpuInfo(alloc::String::from(keel::Str(text.data(), text.size()))));
}

// Names follow the order of HESK_DETECT_HWCAP_FLAGS, so expected strings have to list flags in
// that order.
std::string flag_names(const AtHwcap& f) {
  std::string out;
// The list macro expands this once per flag, so a flag added there is reported here without an
// edit.
#define HESK_TEST_FLAG(name, word, bit) \
  if (f.name) out += out.empty() ? #name : " " #name;
  HESK_DETECT_HWCAP_FLAGS(HESK_TEST_FLAG)
#undef HESK_TEST_FLAG
  return out;
}

TEST(DetectFeature, NamesInBitOrder) {
  // Features are identified by position, so adding or removing one calls for a look at this count
  // and the indices below.
  EXPECT_EQ(FEATURES, 73u);
  std::set<std::string> seen;
  for (unsigned i = 0; i < FEATURES; ++i) {
    keel::Str n = d::arch::aarch64::to_str(Feature(i));
    // insert returns false in `second` for a repeated name. Names must be unique because the other
    // tests compare sets by name.
    EXPECT_TRUE(seen.insert(std::string(n.ptr, n.len)).second) << i;
  }
  struct Case {
    unsigned index;
    const char* name;
  };
  // Indices 62 and 63 sit on either side of the boundary between the first two cache words.
  for (Case c : {Case{0, "neon"}, Case{2, "fp"}, Case{25, "fpmr"}, Case{38, "pauth-lr"}, Case{51, "sme-b16b16"},
                 Case{62, "ssve-fp8fma"}, Case{63, "sve"}, Case{68, "sve2-bitperm"}, Case{72, "wfxt"}}) {
    keel::Str n = d::arch::aarch64::to_str(Feature(c.index));
    EXPECT_EQ(std::string(n.ptr, n.len), c.name);
  }
  // _last is the count of features, not a feature, so it has no name to return.
  auto rec = hesk_test::capture_panic([] { (void)d::arch::aarch64::to_str(Feature::_last); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "internal error: entered unreachable code");
}

TEST(DetectHwcap, EachBitSetsItsFlagOnly) {
  // Each flag's own bit alone sets that flag and no other; the word's processor-text token
  // is the flag's name, so the two conversions agree flag by flag.
#define HESK_TEST_BIT(name, word, bit)                                                            \
  {                                                                                              \
    d::os::auxvec::AuxVec w{(word) == 1 ? keel::u64(1) << (bit) : 0, (word) == 2 ? keel::u64(1) << (bit) : 0}; \
    EXPECT_EQ(flag_names(AtHwcap::from(w)), #name);                                              \
    EXPECT_EQ(flag_names(flags(#name)), #name);                                                  \
  }
  // A flag at word 1, bit 3 is tested with the pair {8, 0}, then again as a one-word Features
  // line.
  HESK_DETECT_HWCAP_FLAGS(HESK_TEST_BIT)
#undef HESK_TEST_BIT
  // Bits without a flag.
  d::os::auxvec::AuxVec ignored{(1ull << 2) | (1ull << 11) | (1ull << 32) | (1ull << 63),
                                (1ull << 9) | (1ull << 12) | (1ull << 15) | (1ull << 35) | (1ull << 55) | (1ull << 63)};
  // Unassigned bits must be ignored, not folded onto a neighbouring flag.
  EXPECT_EQ(flag_names(AtHwcap::from(ignored)), "");
}

TEST(DetectDerivation, ExtensionsNeedTheirBase) {
  struct Case {
    const char* flags;
    const char* features;
  };
  // The rows mostly come in pairs, with and without a prerequisite. "lrcpc ilrcpc lrcpc3" gives
  // all three rcpc levels, but dropping lrcpc leaves nothing. Likewise "sme" counts only beside
  // bf16, and fphp without asimdhp removes neon and with it aes and sha2. Some rules do not need
  // the whole chain: "svebitperm sve2" gives sve2-bitperm although sve2 itself is not reported.
  const Case cases[] = {
      {"fp asimd", "neon fp"},
      // Half precision without half-precision vectors: no neon, nothing built on it.
      {"fp asimd fphp aes sha1 sha2 sha3 sha512 sm3 sm4 fcma sve sve2 svef32mm", "fp fp16"},
      {"fp asimd fphp asimdhp asimdfhm", "neon fp fhm fp16"},
      {"fp asimd aes pmull sha1 sha2", "neon pmull fp aes sha2"},
      {"fp asimd sha1 sha2 sha3 sha512 sm3 sm4", "neon fp sha2 sha3 sm4"},
      {"sha1 sha2 sha3 sha512", ""},
      {"svebitperm sve2", "sve2-bitperm"},
      {"fp asimd sve sve2 sve2p1 svebitperm svef32mm svef64mm", "neon fp f32mm f64mm sve sve2 sve2p1 sve2-bitperm"},
      {"fp asimd aes pmull sve sve2 sveaes svepmull", "neon pmull fp aes sve sve2 sve2-aes"},
      {"fp asimd sve sve2 sveaes svepmull svesm4 svesha3", "neon fp sve sve2"},
      {"lrcpc ilrcpc lrcpc3", "rcpc rcpc2 rcpc3"},
      {"ilrcpc lrcpc3", ""},
      {"atomics lse128 uscat", "lse lse128 lse2"},
      {"lse128", ""},
      {"jscvt", ""},
      {"fp jscvt crc32 asimdrdm asimddp dcpop dcpodp frint rng", "fp crc dpb dpb2 dotprod frintts jsconv rand rdm"},
      {"bf16 bti cssc dit ecv faminmax flagm flagm2 fpmr hbc i8mm lut mops mte paca pacg sb ssbs wfxt",
       "bf16 bti cssc dit ecv faminmax flagm flagm2 fpmr hbc i8mm lut mops mte paca pacg sb ssbs wfxt"},
      {"sme smei16i64 smef64f64", ""},
      {"bf16 sme sme2 sme2p1 smei16i64 smef64f64 smef16f16 smefa64", "bf16 sme sme2 sme2p1 sme-f16f16 sme-f64f64 sme-i16i64"},
      {"fp asimd sve sve2 bf16 sme smefa64 sveb16b16 sme2 smeb16b16",
       "neon fp bf16 sme sme2 sme-b16b16 sme-fa64 sve sve2 sve-b16b16"},
      {"smelutv2", "sme-lutv2"},
      {"f8cvt faminmax lut bf16 f8fma f8dp4 f8dp2", "bf16 faminmax fp8 fp8dot2 fp8dot4 fp8fma lut"},
      {"f8cvt faminmax lut f8fma f8dp4 f8dp2", "faminmax lut"},
      {"f8cvt faminmax lut bf16 f8dp4 f8dp2", "bf16 faminmax fp8 lut"},
      {"f8cvt faminmax lut bf16 sme sme2 smef8f32 smef8f16 smesf8fma smesf8dp4 smesf8dp2",
       "bf16 faminmax fp8 lut sme sme2 sme-f8f16 sme-f8f32 ssve-fp8dot2 ssve-fp8dot4 ssve-fp8fma"},
      {"f8cvt faminmax lut bf16 sme sme2 smef8f16 smesf8dp4 smesf8dp2", "bf16 faminmax fp8 lut sme sme2"},
  };
  // Comparing the whole string catches surplus features as well as absent ones.
  for (const Case& c : cases) EXPECT_EQ(names(flags(c.flags).cache()), c.features) << c.flags;
  // Every flag at once: everything but pauth-lr and tme.
  AtHwcap all = AtHwcap::from(d::os::auxvec::AuxVec{~keel::u64(0), ~keel::u64(0)});
  FeatureSet everything = all.cache();
  // Going past the last feature checks that the all-ones input, with its unassigned bits, leaves
  // every higher bit of the set clear.
  for (unsigned i = 0; i < 128; ++i) {
    bool expected = i < FEATURES && Feature(i) != Feature::pauth_lr && Feature(i) != Feature::tme;
    EXPECT_EQ(bool((everything >> i) & 1), expected) << i;
  }
}

TEST(DetectCpuinfo, FeaturesLine) {
  struct Case {
    const char* text;
    const char* flags;  // "-" for an absent field
  };
  // The field name is matched with its case but only as a prefix, so "Featuresx" is accepted, and
  // blanks before it are skipped. Flag words must match whole: aesx, xaes, aes2 and AES do not set
  // aes, and unknown words such as evtstrm are passed over.
  const Case cases[] = {
      {"processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm aes\nCPU part\t: 0xd0c\n", "fp asimd aes"},
      {"Features\t: fp asimd aesx xaes aes2 AES\n", "fp asimd"},
      {"features\t: fp asimd aes\n", "-"},
      {"FEATURES\t: fp asimd aes\n", "-"},
      {"Features: fp asimd\n", "fp asimd"},
      {"Features\t:fp asimd\n", "-"},                          // no separator
      {"Features\r\nFeatures\t: fp\r\n", "-"},                 // the first such line decides
      {"  Features   :   fp  asimd \r\n", "fp asimd"},         // double blanks make an empty word
      {"Featuresx\t: sve sve2\nFeatures\t: fp\n", "sve sve2"},  // the first matching line wins
      {"Features\t: fp : asimd\n", "fp"},                      // the value ends at the next separator
      {"Features\t: \n", ""},
      {"", "-"},
      {"Features\t: fp asimd", "fp asimd"},                    // no final line feed
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    d::os::cpuinfo::CpuInfo info(alloc::String::from(keel::Str(t.data(), t.size())));
    d::os::cpuinfo::CpuInfoField field = info.features();
    // Absent and empty fields both yield no flags, so only value() separates them: "Features\t:
    // \n" has a value, an empty text has none.
    if (std::string(c.flags) == "-") {
      EXPECT_TRUE(field.value().is_none()) << t;
      EXPECT_EQ(flag_names(AtHwcap::from(info)), "") << t;
    } else {
      EXPECT_TRUE(field.value().is_some()) << t;
      EXPECT_EQ(flag_names(AtHwcap::from(info)), c.flags) << t;
    }
  }
}

TEST(DetectCpuinfo, FieldComparison) {
  using d::os::cpuinfo::CpuInfoField;
  CpuInfoField absent;
  CpuInfoField present(keel::Option<keel::Str>(keel::Str("fp asimd")));
  // An absent field equals the empty string and nothing else tried here, not even a single blank.
  EXPECT_TRUE(absent == keel::Str(""));
  EXPECT_FALSE(absent == keel::Str(" "));
  EXPECT_FALSE(absent == keel::Str("fp"));
  EXPECT_FALSE(absent.has("fp"));
  EXPECT_TRUE(present == keel::Str("fp asimd"));
  // Blanks around the compared text are trimmed, but those inside count, so the doubled blank
  // below does not match.
  EXPECT_TRUE(present == keel::Str("  fp asimd\t\n"));
  EXPECT_FALSE(present == keel::Str("fp  asimd"));
  EXPECT_FALSE(present == keel::Str("fp"));
  // The token is trimmed too, then compared with single words. Part of a word fails, and so does
  // "fp asimd", which spans two.
  EXPECT_TRUE(present.has(" asimd "));
  EXPECT_FALSE(present.has("asim"));
  EXPECT_FALSE(present.has("fp asimd"));
}

// Lays the words out in the host's byte order, 8 bytes each, and drops `cut` bytes from the end to
// imitate a truncated read. `cut` must not exceed the total size, or the unsigned subtraction
// wraps and nothing is removed.
std::string words_file(const std::vector<keel::u64>& words, size_t cut = 0) {
  std::string bytes(reinterpret_cast<const char*>(words.data()), words.size() * 8);
  return bytes.substr(0, bytes.size() - cut);
}

TEST(DetectAuxv, Pairs) {
  struct Case {
    const char* what;
    std::string bytes;
    bool found;
    keel::u64 hwcap, hwcap2;
  };
  // The words are key and value pairs: key 16 brings hwcap, 26 brings hwcap2 and 0 ends the list.
  // Damage at the end pair is tolerated: {16, 9, 0, 0} less 12 bytes leaves 20, and the complete
  // first pair still counts. Damage in a data pair is not: 32 bytes less 4 cuts the value of key
  // 26, and the whole result is none even though hwcap was already complete.
  const Case cases[] = {
      {"both words", words_file({6, 4096, 16, 0x3, 26, 0x2, 0, 0}), true, 3, 2},
      {"no hwcap2", words_file({16, 0x7, 0, 0}), true, 7, 0},
      {"hwcap after the end is not seen", words_file({6, 4096, 0, 0, 16, 1, 0, 0}), false, 0, 0},
      {"no hwcap", words_file({26, 5, 0, 0}), false, 0, 0},
      {"end key without its value", words_file({16, 0x9, 0}), true, 9, 0},
      {"cut inside the end pair", words_file({16, 0x9, 0, 0}, 12), true, 9, 0},
      {"cut inside a value", words_file({16, 0x1234, 26, 0x5}, 4), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto v = d::os::auxvec::parse_auxv(keel::Bytes(reinterpret_cast<const keel::u8*>(c.bytes.data()), c.bytes.size()));
    // This must stop the test on a mismatch, since v is dereferenced below.
    ASSERT_EQ(v.is_some(), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(v->hwcap, c.hwcap) << c.what;
      EXPECT_EQ(v->hwcap2, c.hwcap2) << c.what;
    }
  }
}

// Gives each test its own temporary directory, so fixture files of one test cannot be seen by
// another. file() writes a fixture and returns its path, and detect() passes such paths to
// detect_from along with the two capability words.
class DetectSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/hesk_detect_testXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // The negation uses the result of system(), as a plain cast to void does not silence the
  // unused-result warning in every compiler.
  void TearDown() override { (void)!system(("rm -rf " + dir).c_str()); }
  std::string file(const std::string& name, const std::string& contents) {
    std::string p = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the contents are on file before
    // the path is returned. Binary mode keeps the raw words unchanged.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  FeatureSet detect(keel::u64 hwcap, keel::u64 hwcap2, const std::string& auxv, const std::string& cpuinfo) {
    return d::detail::detect_from(hwcap, hwcap2, keel::Str(auxv.data(), auxv.size()),
                                  keel::Str(cpuinfo.data(), cpuinfo.size()));
  }
  std::string dir;
};

TEST_F(DetectSources, FirstSourceWithAnAnswer) {
  std::string auxv = file("auxv", words_file({16, 0x1 | 0x2 | 0x8, 0, 0}));               // fp asimd aes
  std::string auxv_open = file("auxv_open", words_file({16, 0x1 | 0x2, 26}));  // no end key
  std::string auxv_nohwcap = file("auxv_nohwcap", words_file({26, 0x2, 0, 0}));
  std::string cpuinfo = file("cpuinfo", "Features\t: fp asimd crc32\n");
  // The byte 0xff never occurs in UTF-8, and the text is then rejected as a whole, including the
  // valid flags before it.
  std::string bad_utf8 = file("bad", "Features\t: fp asimd \xff\n");
  std::string missing = dir + "/missing";
  struct Case {
    const char* what;
    keel::u64 hwcap, hwcap2;
    std::string auxv, cpuinfo;
    const char* features;
  };
  // Each source yields a different set, so the result shows which one answered: "neon fp" from the
  // capability words, an added aes from the auxiliary-vector file, an added crc from the processor
  // text. One non-zero capability word is enough to stop the search, as the bf16 row shows with
  // hwcap at 0.
  const Case cases[] = {
      {"capability words", 0x1 | 0x2, 0, auxv, cpuinfo, "neon fp"},
      {"only hwcap2 non-zero", 0, 0x2 | (1ull << 14), auxv, cpuinfo, "bf16"},
      {"auxiliary-vector file", 0, 0, auxv, cpuinfo, "neon fp aes"},
      {"unterminated file: processor text", 0, 0, auxv_open, cpuinfo, "neon fp crc"},
      {"file without hwcap: processor text", 0, 0, auxv_nohwcap, cpuinfo, "neon fp crc"},
      {"no file: processor text", 0, 0, missing, cpuinfo, "neon fp crc"},
      {"directory as file: processor text", 0, 0, dir, cpuinfo, "neon fp crc"},
      {"text not UTF-8", 0, 0, missing, bad_utf8, ""},
      {"nothing at all", 0, 0, missing, missing, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(names(detect(c.hwcap, c.hwcap2, c.auxv, c.cpuinfo)), c.features) << c.what;
}

TEST_F(DetectSources, ReadFile) {
  std::string big(10000, 'x');
  // The 26-letter cycle does not divide a power-of-two block, so a lost or repeated block shifts
  // the letters and is noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  std::string p = file("big", big);
  auto r = d::os::read_file(keel::Str(p.data(), p.size()));
  ASSERT_TRUE(r.is_some());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data()), r->len()), big);
  std::string empty = file("empty", "");
  auto e = d::os::read_file(keel::Str(empty.data(), empty.size()));
  ASSERT_TRUE(e.is_some());
  // An empty file is a successful read of zero bytes, distinct from the none given for a missing
  // path.
  EXPECT_EQ(e->len(), 0u);
  EXPECT_TRUE(d::os::read_file("/nonexistent/hesk").is_none());
  // Linux lets a directory be opened for reading but fails the read itself, and that failure must
  // also give none.
  EXPECT_TRUE(d::os::read_file(keel::Str(dir.data(), dir.size())).is_none());
}

TEST(DetectCache, WordsAndQueries) {
  namespace c = d::cache;
  FeatureSet set = c::detect_and_initialize();
  // The marker is set even in words without features, which tells an empty result from detection
  // that has not run.
  for (int w = 0; w < 3; ++w) EXPECT_NE(c::CACHE[w] & c::INITIALIZED_BIT, 0u) << w;
  EXPECT_EQ(c::CACHE[0] & ~c::INITIALIZED_BIT, keel::u64(set) & ~c::INITIALIZED_BIT);
  // Word 0 holds indices 0 to 62 and word 1 starts at 63, so sve (63) is its bit 0 and wfxt (72)
  // its bit 9.
  EXPECT_EQ(c::CACHE[1] & ~c::INITIALIZED_BIT, keel::u64(set >> 63) & ~c::INITIALIZED_BIT);
  // All 73 features fit in the first two words, leaving just the marker here.
  EXPECT_EQ(c::CACHE[2], c::INITIALIZED_BIT);
  for (unsigned i = 0; i < FEATURES; ++i) EXPECT_EQ(hesk_detect::is_aarch64_feature_detected(Feature(i)), bool((set >> i) & 1)) << i;
#if defined(__aarch64__)
  // The real machine (or the emulator's processor) answers through getauxval.
  EXPECT_EQ(names(set), names(AtHwcap::from(d::os::auxvec::AuxVec{getauxval(AT_HWCAP), getauxval(AT_HWCAP2)}).cache()));
  EXPECT_TRUE(hesk_detect::is_aarch64_feature_detected(Feature::fp));
  EXPECT_TRUE(hesk_detect::is_aarch64_feature_detected(Feature::neon));
#else
  // On other processors the set is empty, yet the words above are still marked as initialised.
  EXPECT_EQ(set, FeatureSet(0));
#endif
  // Index 64 is word 1 bit 1, index 62 word 0 bit 62.
  keel::u64 saved[3] = {c::CACHE[0], c::CACHE[1], c::CACHE[2]};
  // The planted words keep the marker, as real detection leaves it, so that they count as
  // initialised.
  c::CACHE[0] = c::INITIALIZED_BIT | (keel::u64(1) << 62);
  c::CACHE[1] = c::INITIALIZED_BIT | (keel::u64(1) << 1);
  c::CACHE[2] = c::INITIALIZED_BIT;
  EXPECT_TRUE(c::test(62));
  EXPECT_TRUE(c::test(64));
  // Indices 63 and 65 are bits 0 and 2 of word 1, the neighbours of the planted bit, and would
  // expose a split that is off by one.
  EXPECT_FALSE(c::test(63));
  EXPECT_FALSE(c::test(0));
  EXPECT_FALSE(c::test(65));
  // The checks above use EXPECT, which does not return on failure, so the real words are put back
  // even when one of them fails.
  for (int w = 0; w < 3; ++w) c::CACHE[w] = saved[w];
}

}  // namespace
