// Float parsing against glibc's strtod / strtof: random texts, exact halfway points and their
// neighbours (hundreds of digits), subnormals, overflow; and each conversion stage on its own.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "keel/num/dec2flt.h"
#include "keel/num/dec2flt/lemire.h"
#include "keel/num/dec2flt/slow.h"
#include "oracle.h"

namespace {

using keel::u64;
namespace dec2flt = keel::num::dec2flt;

// Parses from a heap block of exactly the text's length (reads past it are caught by ASan).
template <class T>
T ours(const std::string& s, bool* ok) {
  std::unique_ptr<char[]> p(new char[s.size()]);
  std::memcpy(p.get(), s.data(), s.size());
  keel::Str str(p.get(), s.size());
  if constexpr (sizeof(T) == 8) {
    auto r = dec2flt::dec2flt_f64(str);
    *ok = r.is_ok();
    return r.is_ok() ? r.value() : 0;
  } else {
    auto r = dec2flt::dec2flt_f32(str);
    *ok = r.is_ok();
    return r.is_ok() ? r.value() : 0;
  }
}

template <class T>
T oracle_parse(const std::string& s) {
  if constexpr (sizeof(T) == 8) return std::strtod(s.c_str(), nullptr);
  else return std::strtof(s.c_str(), nullptr);
}

template <class T>
void check(const std::string& s, int& failures) {
  if (failures > 10) return;
  bool ok;
  T got = ours<T>(s, &ok);
  T want = oracle_parse<T>(s);
  using Bits = std::conditional_t<sizeof(T) == 8, u64, keel::u32>;
  if (!ok || std::bit_cast<Bits>(got) != std::bit_cast<Bits>(want)) {
    ++failures;
    ADD_FAILURE() << (sizeof(T) == 8 ? "f64" : "f32") << " input \"" << (s.size() > 300 ? s.substr(0, 300) + "..." : s)
                  << "\" (" << s.size() << " bytes): got " << std::hexfloat << double(got) << (ok ? "" : " (error)")
                  << ", want " << double(want);
  }
}

// A random decimal text: up to 25 mantissa digits, a point anywhere, an exponent that spans
// underflow to overflow.
std::string random_text(oracle::Rng& rng, int exp_lo, int exp_hi) {
  std::string s;
  if (rng.below(4) == 0) s += '-';
  int n = 1 + int(rng.below(25));
  int point = int(rng.below(n + 1));
  for (int i = 0; i < n; ++i) {
    if (i == point && rng.below(2)) s += '.';
    s += char('0' + rng.below(10));
  }
  if (rng.below(4)) {
    s += rng.below(2) ? 'e' : 'E';
    int e = exp_lo + int(rng.below(exp_hi - exp_lo + 1));
    s += std::to_string(e);
  }
  return s;
}

TEST(Dec2fltOracle, RandomTexts) {
  oracle::Rng rng(11);
  int failures = 0;
  const uint64_t n = oracle::count(1'000'000, 5'000);
  for (uint64_t i = 0; i < n; ++i) {
    check<double>(random_text(rng, -350, 330), failures);
    check<float>(random_text(rng, -60, 45), failures);
  }
}

TEST(Dec2fltOracle, ShortestTextsRoundTrip) {
  oracle::Rng rng(12);
  int failures = 0;
  const uint64_t n = oracle::count(1'000'000, 5'000);
  char buf[64];
  for (uint64_t i = 0; i < n; ++i) {
    double d = std::bit_cast<double>(rng.next());
    if (!std::isfinite(d)) continue;
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    check<double>(s, failures);
    bool ok;
    ASSERT_EQ(std::bit_cast<u64>(ours<double>(s, &ok)), std::bit_cast<u64>(d)) << s;
    float f = std::bit_cast<float>(keel::u32(rng.next()));
    if (!std::isfinite(f)) continue;
    r = std::to_chars(buf, buf + sizeof buf, f);
    check<float>(std::string(buf, r.ptr), failures);
  }
}

// The exact decimal expansion of the midpoint between a value and its successor, and texts
// just above and below it. Midpoints of doubles are exact in long double on both targets.
template <class T>
void check_halfway(T v, int& failures) {
  T next = std::nextafter(v, T(INFINITY));
  long double mid = ((long double)v + (long double)next) / 2;
  static char buf[2048];
  snprintf(buf, sizeof buf, "%.1100Le", mid);
  std::string exact = buf;  // d.ddd...e+XX with trailing zeros: the expansion is exact
  size_t e = exact.find('e');
  std::string mant = exact.substr(0, e), ex = exact.substr(e);
  size_t last = mant.find_last_not_of('0');
  mant.erase(last + 1);
  check<T>(mant + ex, failures);  // exactly halfway: ties to even
  check<T>(mant + std::string(200, '0') + "1" + ex, failures);  // just above
  // just below: lower the last digit and pad with nines
  std::string below = mant;
  size_t i = below.size() - 1;
  while (below[i] == '0' || below[i] == '.') --i;
  --below[i];
  check<T>(below + std::string(100, '9') + ex, failures);
}

TEST(Dec2fltOracle, HalfwayLongAndSubnormal) {
  oracle::Rng rng(13);
  int failures = 0;
  const uint64_t n = oracle::count(10'000, 300);
  for (uint64_t i = 0; i < n; ++i) {
    double d = std::fabs(std::bit_cast<double>(rng.next()));
    if (std::isfinite(d) && d < 1.7976931348623157e308) check_halfway(d, failures);
    // subnormals and the normal boundary: midpoints with ~760 significant digits
    check_halfway(std::bit_cast<double>(rng.below(1ull << 53)), failures);
    float f = std::fabs(std::bit_cast<float>(keel::u32(rng.next())));
    if (std::isfinite(f) && f < 3.4028235e38f) check_halfway(f, failures);
    check_halfway(std::bit_cast<float>(keel::u32(rng.below(1u << 24))), failures);
  }
  for (double d : {5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308, 1.0, 9007199254740992.0,
                   1.7976931348623155e308})
    check_halfway(d, failures);
  // Just around the overflow threshold (the midpoint between the maximum and 2^1024).
  check<double>("1.797693134862315807937289714053034150799341327710736e308", failures);
  check<double>("1.797693134862315807937289714053034150799341327710735e308", failures);
  check<float>("3.4028235677973366e38", failures);
  check<float>("3.4028235677973365e38", failures);
}

TEST(Dec2fltOracle, OverflowAndUnderflow) {
  oracle::Rng rng(14);
  int failures = 0;
  const uint64_t n = oracle::count(200'000, 2'000);
  for (uint64_t i = 0; i < n; ++i) {
    std::string digits = std::to_string(rng.next());
    check<double>(digits + "e" + std::to_string(280 + int(rng.below(60))), failures);
    check<double>(digits + "e-" + std::to_string(320 + int(rng.below(60))), failures);
    check<double>("0." + std::string(rng.below(400), '0') + digits + "e" + std::to_string(int(rng.below(700)) - 350),
                  failures);
    check<float>(digits + "e" + std::to_string(20 + int(rng.below(30))), failures);
    check<float>(digits + "e-" + std::to_string(50 + int(rng.below(30))), failures);
  }
}

// The stages on their own: Eisel-Lemire wherever it answers, and the big-decimal fallback for
// any input (it normally runs only for the hard cases).
TEST(Dec2fltOracle, Stages) {
  oracle::Rng rng(15);
  const uint64_t n = oracle::count(150'000, 3'000);
  uint64_t answered = 0;
  for (uint64_t i = 0; i < n; ++i) {
    u64 w = rng.next() >> rng.below(64);
    keel::i64 q = keel::i64(rng.below(700)) - 350;
    std::string text = std::to_string(w) + "e" + std::to_string(q);
    double want = std::strtod(text.c_str(), nullptr);
    auto fp = dec2flt::lemire::compute_float<double>(q, w);
    if (fp.e >= 0) {
      ++answered;
      ASSERT_EQ(std::bit_cast<u64>(dec2flt::biased_fp_to_float<double>(fp)), std::bit_cast<u64>(want)) << text;
    }
    auto slow = dec2flt::slow::parse_long_mantissa<double>(
        keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(text.data()), text.size()));
    ASSERT_EQ(std::bit_cast<u64>(dec2flt::biased_fp_to_float<double>(slow)), std::bit_cast<u64>(want)) << text;
    float wantf = std::strtof(text.c_str(), nullptr);
    auto slowf = dec2flt::slow::parse_long_mantissa<float>(
        keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(text.data()), text.size()));
    ASSERT_EQ(std::bit_cast<keel::u32>(dec2flt::biased_fp_to_float<float>(slowf)), std::bit_cast<keel::u32>(wantf))
        << text;
  }
  EXPECT_GT(answered * 100, n * 90);
}

}  // namespace
