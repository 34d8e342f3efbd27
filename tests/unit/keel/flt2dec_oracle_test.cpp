// Float formatting against the machine's oracles: shortest digits against std::to_chars,
// precision forms against glibc's printf, and Grisu against Dragon wherever Grisu answers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fmt_sink.h"
#include "keel/fmt/float.h"
#include "keel/num/flt2dec.h"
#include "keel/num/flt2dec/dragon.h"
#include "keel/num/flt2dec/grisu.h"
#include "oracle.h"

namespace {

using keel::u8;
namespace flt2dec = keel::num::flt2dec;

// Digits d1..dn and exponent k of 0.d1..dn x 10^k, in a fixed buffer (the sweeps are large).
struct Digits {
  char digits[24];
  int len;
  int exp;
  bool operator==(const Digits& o) const {
    return len == o.len && exp == o.exp && std::memcmp(digits, o.digits, len) == 0;
  }
  std::string text() const { return std::string(digits, len) + "e" + std::to_string(exp); }
};

// Shortest digits from std::to_chars in scientific form ("d.ddde+XX").
template <class T>
Digits oracle_shortest(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits d{};
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p != '.') d.digits[d.len++] = *p;
  int e = 0;
  bool neg = p[1] == '-';
  for (const char* q = p + 2; q < r.ptr; ++q) e = e * 10 + (*q - '0');
  d.exp = (neg ? -e : e) + 1;
  return d;
}

template <class T>
Digits ours_shortest(T v) {
  Digits d{};
  auto r = flt2dec::format_shortest(flt2dec::decoder::decode(v).full.finite,
                                    keel::Slice<u8>(reinterpret_cast<u8*>(d.digits), sizeof d.digits));
  d.len = int(r.len);
  d.exp = r.exp;
  return d;
}

template <class T>
bool finite_nonzero(T v) {
  return std::isfinite(v) && v != 0;
}

// Compares one value; reports at most a few failures per test so that a fault stays readable.
template <class T>
void check_shortest(T v, int& failures) {
  if (!finite_nonzero(v) || failures > 10) return;
  Digits want = oracle_shortest(std::fabs(v)), got = ours_shortest(v);
  if (!(got == want)) {
    ++failures;
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    ADD_FAILURE() << "input bits 0x" << std::hex << uint64_t(std::bit_cast<Bits>(v)) << std::dec << " ("
                  << double(v) << "): got " << got.text() << ", want " << want.text();
  }
}

TEST(Flt2decOracle, ShortestF64RandomBits) {
  oracle::Rng rng(1);
  int failures = 0;
  const uint64_t n = oracle::count(10'000'000, 20'000);
  for (uint64_t i = 0; i < n; ++i) check_shortest(std::bit_cast<double>(rng.next()), failures);
}

TEST(Flt2decOracle, ShortestF64ExponentBoundaries) {
  int failures = 0;
  const uint64_t fracs[] = {0, 1, 2, 3, (1ull << 52) - 1, (1ull << 52) - 2, 1ull << 51, (1ull << 51) + 1};
  for (uint64_t biased = 0; biased < 2047; ++biased)
    for (uint64_t frac : fracs) check_shortest(std::bit_cast<double>((biased << 52) | frac), failures);
  // Powers of ten and their neighbours, where the decimal exponent changes.
  for (int k = -323; k <= 308; ++k) {
    double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    check_shortest(p, failures);
    check_shortest(std::nextafter(p, 0.0), failures);
    check_shortest(std::nextafter(p, INFINITY), failures);
  }
}

// Values with few significant digits stop early, before the digits that are taken eight at a
// time; integers and halves stop among the integral digits.
TEST(Flt2decOracle, ShortestF64ShortDecimals) {
  oracle::Rng rng(6);
  int failures = 0;
  const uint64_t n = oracle::count(2'000'000, 20'000);
  char text[48];
  for (uint64_t i = 0; i < n; ++i) {
    int digits = 1 + int(rng.below(17));
    uint64_t mant = rng.next() % 100000000000000000ull;
    for (int d = digits; d < 17; ++d) mant /= 10;
    int exp10 = int(rng.below(640)) - 330;
    snprintf(text, sizeof text, "%" PRIu64 "e%d", mant, exp10);
    check_shortest(std::strtod(text, nullptr), failures);
    check_shortest(double(mant) + 0.5, failures);
    check_shortest(std::strtof(text, nullptr), failures);
  }
}

TEST(Flt2decOracle, ShortestF32Classes) {
  int failures = 0;
  // A stride through every bit pattern covers zeros, subnormals, every binade, inf and NaN.
  const uint64_t stride = oracle::full_sweep() ? 509 : 65521;
  for (uint64_t bits = 0; bits < (1ull << 32); bits += stride)
    check_shortest(std::bit_cast<float>(uint32_t(bits)), failures);
  for (uint32_t biased = 0; biased < 255; ++biased)
    for (uint32_t frac : {0u, 1u, 2u, (1u << 23) - 1, (1u << 23) - 2, 1u << 22})
      check_shortest(std::bit_cast<float>((biased << 23) | frac), failures);
  // Every subnormal when the full sweep runs.
  if (oracle::full_sweep())
    for (uint32_t frac = 1; frac < (1u << 23); ++frac) check_shortest(std::bit_cast<float>(frac), failures);
}

// The rendered display and exponent texts follow from the digits; check the whole path on a
// sample against to_chars' fixed and scientific texts.
TEST(Flt2decOracle, ShortestTextsF64) {
  oracle::Rng rng(2);
  const uint64_t n = oracle::count(300'000, 3'000);
  for (uint64_t i = 0; i < n; ++i) {
    double v = std::bit_cast<double>(rng.next());
    if (!std::isfinite(v)) continue;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string want(buf, r.ptr);
    std::string got = test_fmt::render([&](keel::fmt::Formatter& f) { return keel::fmt::float_display_f64(v, f); });
    // Beyond 2^53 to_chars writes the exact integer rather than the shortest digits.
    if (std::fabs(v) < 0x1p53) ASSERT_EQ(got, want) << std::hexfloat << v;
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    // "1.5e+07" -> "1.5e7", "2e-05" -> "2e-5"
    size_t e = sci.find('e');
    std::string mant = sci.substr(0, e), ex = sci.substr(e + 1);
    bool neg = ex[0] == '-';
    ex = ex.substr(1);
    ex.erase(0, std::min(ex.find_first_not_of('0'), ex.size() - 1));
    want = mant + "e" + (neg ? "-" : "") + ex;
    got = test_fmt::render([&](keel::fmt::Formatter& f) { return keel::fmt::float_lower_exp_f64(v, f); });
    ASSERT_EQ(got, want) << std::hexfloat << v;
    // The piece-by-piece path (taken whenever a width is given) writes the same text.
    test_fmt::Opts w1;
    w1.width = 1;
    for (auto fn : {keel::fmt::float_display_f64, keel::fmt::float_debug_f64, keel::fmt::float_upper_exp_f64}) {
      ASSERT_EQ(test_fmt::render([&](keel::fmt::Formatter& f) { return fn(v, f); }, w1),
                test_fmt::render([&](keel::fmt::Formatter& f) { return fn(v, f); }))
          << std::hexfloat << v;
    }
  }
}

// Random doubles spread over all magnitudes, exact binary fractions whose ties land on the
// requested digit, and a few very long precisions.
template <class T>
void check_precision(T v, int prec, int& failures) {
  if (failures > 10) return;
  // A width of 1 never pads but takes the piece-by-piece path instead of the direct text.
  auto render = [&](bool exp, int width = -1) {
    test_fmt::Opts opts;
    opts.precision = prec;
    opts.width = width;
    return test_fmt::render(
        [&](keel::fmt::Formatter& f) {
          if constexpr (sizeof(T) == 8)
            return exp ? keel::fmt::float_lower_exp_f64(v, f) : keel::fmt::float_display_f64(v, f);
          else
            return exp ? keel::fmt::float_lower_exp_f32(v, f) : keel::fmt::float_display_f32(v, f);
        },
        opts);
  };
  static char buf[4096];
  snprintf(buf, sizeof buf, "%.*f", prec, double(v));
  std::string want = buf;
  if (std::isnan(v)) want = "NaN";
  else if (std::isinf(v)) want = v < 0 ? "-inf" : "inf";
  std::string got = render(false);
  if (got == want) got = render(false, 1);
  if (got != want) {
    ++failures;
    ADD_FAILURE() << "%.*f prec " << prec << " input " << std::hexfloat << double(v) << ": got " << got
                  << ", want " << want;
  }
  if (!std::isfinite(v)) return;
  snprintf(buf, sizeof buf, "%.*e", prec, double(v));
  std::string sci = buf;
  size_t e = sci.find('e');
  std::string ex = sci.substr(e + 2);
  ex.erase(0, std::min(ex.find_first_not_of('0'), ex.size() - 1));
  want = sci.substr(0, e) + "e" + (sci[e + 1] == '-' ? "-" : "") + ex;
  got = render(true);
  if (got == want) got = render(true, 1);
  if (got != want) {
    ++failures;
    ADD_FAILURE() << "%.*e prec " << prec << " input " << std::hexfloat << double(v) << ": got " << got
                  << ", want " << want;
  }
}

TEST(Flt2decOracle, PrecisionF64) {
  oracle::Rng rng(3);
  int failures = 0;
  const uint64_t n = oracle::count(150'000, 3'000);
  for (uint64_t i = 0; i < n; ++i) {
    check_precision(std::bit_cast<double>(rng.next()), int(rng.below(25)), failures);
    // Moderate magnitudes, where most output happens.
    double m = double(rng.next() >> 11) / double(1ull << 53) * std::pow(10.0, int(rng.below(30)) - 10);
    check_precision(m, int(rng.below(20)), failures);
    // m / 2^s is exact with s fraction bits: precisions below s meet exact ties.
    int s = 1 + int(rng.below(20));
    double tie = std::ldexp(double(rng.below(1u << 20) | 1), -s);
    check_precision(tie, int(rng.below(s + 1)), failures);
  }
  for (double v : {5e-324, 2.2250738585072014e-308, 0.1, 1.0 / 3, 1e300, 1.7976931348623157e308})
    for (int prec : {0, 17, 40, 330, 760, 1100}) check_precision(v, prec, failures);
}

TEST(Flt2decOracle, PrecisionF32) {
  oracle::Rng rng(4);
  int failures = 0;
  const uint64_t n = oracle::count(200'000, 2'000);
  for (uint64_t i = 0; i < n; ++i) {
    check_precision(std::bit_cast<float>(uint32_t(rng.next())), int(rng.below(25)), failures);
    int s = 1 + int(rng.below(20));
    float tie = std::ldexp(float(rng.below(1u << 20) | 1), -s);
    check_precision(tie, int(rng.below(s + 1)), failures);
  }
}

// Grisu is free to decline, but whenever it answers it must match Dragon exactly.
TEST(Flt2decOracle, GrisuAgreesWithDragon) {
  using namespace flt2dec::strategy;
  oracle::Rng rng(5);
  const uint64_t n = oracle::count(300'000, 5'000);
  uint64_t declined = 0, checked = 0;
  for (uint64_t i = 0; i < n; ++i) {
    double v = std::bit_cast<double>(rng.next());
    if (!finite_nonzero(v)) continue;
    auto d = flt2dec::decoder::decode(v).full.finite;
    u8 a[1024], b[1024];
    ++checked;
    if (auto g = grisu::format_shortest_opt(d, keel::Slice<u8>(a, 17))) {
      auto r = dragon::format_shortest(d, keel::Slice<u8>(b, 17));
      ASSERT_EQ(std::string((char*)a, g->len) + "e" + std::to_string(g->exp),
                std::string((char*)b, r.len) + "e" + std::to_string(r.exp))
          << std::hexfloat << v;
    } else {
      ++declined;
    }
    keel::usize len = 1 + rng.below(30);
    keel::i16 limit = rng.below(2) ? INT16_MIN : keel::i16(int(rng.below(40)) - 20);
    if (auto g = grisu::format_exact_opt(d, keel::Slice<u8>(a, len), limit)) {
      auto r = dragon::format_exact(d, keel::Slice<u8>(b, len), limit);
      if (g->exp <= limit) {
        ASSERT_LE(r.exp, limit) << std::hexfloat << v << " limit " << limit;
        continue;
      }
      ASSERT_EQ(std::string((char*)a, g->len) + "e" + std::to_string(g->exp),
                std::string((char*)b, r.len) + "e" + std::to_string(r.exp))
          << std::hexfloat << v << " len " << len << " limit " << limit;
    }
  }
  // Grisu is the fast path: it must answer for nearly all values.
  EXPECT_LT(declined * 100, checked);
}

}  // namespace
