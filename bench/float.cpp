// Float formatting and parsing: hesk against std::to_chars / std::from_chars, {fmt}, glibc's
// snprintf / strtod and fast_float, over the same pre-generated inputs.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keel/fmt/float.h"
#include "keel/num/dec2flt.h"

namespace {

// Times turning doubles into text and back, with each contender fed the same inputs. The input
// functions build their vectors once, on first call, and the callers fetch them before the timing
// loop starts, so generation is not measured. run_format and run_parse then step through the
// vector one value per iteration, wrapping at its end. The formatters write into a stack buffer
// and return the length; hesk's reach theirs through a sink table, BUF_SINK. The texts to parse
// are made from the random_bits values.
constexpr size_t N = 4096;

// The state moves on by a fixed step and each output is a scrambled copy of it, so a given seed
// yields the same sequence in every run. The input functions use different seeds to get unrelated
// values.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Finite doubles with uniformly random bit patterns: every magnitude equally likely.
const std::vector<double>& random_bits() {
  static std::vector<double> v = [] {
    std::vector<double> r;
    Rng rng{1};
    while (r.size() < N) {
      double d = std::bit_cast<double>(rng.next());
      // A pattern whose exponent bits are all ones is an infinity or NaN, about 1 draw in 2048. It
      // is dropped, hence a loop on the size reached rather than on a count of draws.
      if (std::isfinite(d)) r.push_back(d);
    }
    return r;
  }();
  return v;
}

// The same kind of values, but so many that the branch predictor cannot learn the sequence:
// over the 4096 values above it learns much of it, and how much depends on what else runs on
// the core. Here both sides pay their value-dependent branches in full.
const std::vector<double>& random_bits_wide() {
  static std::vector<double> v = [] {
    std::vector<double> r;
    Rng rng{3};
    // 16 * 4096 = 65536 values.
    while (r.size() < 16 * N) {
      double d = std::bit_cast<double>(rng.next());
      if (std::isfinite(d)) r.push_back(d);
    }
    return r;
  }();
  return v;
}

// Values of everyday size: |v| below 10^6 with random fractions.
const std::vector<double>& moderate() {
  static std::vector<double> v = [] {
    std::vector<double> r;
    Rng rng{2};
    while (r.size() < N) {
      // The shift leaves 53 bits, which a double holds exactly, so the quotient lies in [0, 1).
      // The power of ten runs from 10^0 to 10^6: a fraction of 0.5 with exponent 3 gives 500. A
      // further draw decides the sign.
      double d = double(rng.next() >> 11) / double(1ull << 53) * std::pow(10.0, double(rng.next() % 7));
      r.push_back(rng.next() & 1 ? -d : d);
    }
    return r;
  }();
  return v;
}

// The shortest texts of random doubles, as a program reading numbers back would see them.
const std::vector<std::string>& decimal_texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> r;
    char buf[64];
    for (double d : random_bits()) {
      // to_chars writes no terminator, so the string is built from the start of the buffer and the
      // returned end. The longest shortest form of a double has 24 characters, well within 64.
      auto res = std::to_chars(buf, buf + sizeof buf, d);
      r.emplace_back(buf, res.ptr);
    }
    return r;
  }();
  return v;
}

// A sink writing into a fixed buffer.
struct Buf {
  char data[2048];
  // Both the number of bytes written and the offset of the next write. Nothing initialises it, so
  // each user sets it to 0 before formatting.
  size_t len;
};
// The string callback appends to the Buf that was handed to the Formatter as an untyped pointer.
// The character callback goes through default_write_char with this same table, so both kinds of
// output concern the same Buf.
const keel::fmt::WriteVTable BUF_SINK{nullptr, 0, 1,
                                      [](void* s, const char* p, size_t n) {
                                        auto* b = static_cast<Buf*>(s);
                                        std::memcpy(b->data + b->len, p, n);
                                        b->len += n;
                                        return keel::fmt::OK;
                                      },
                                      [](void* s, keel::u32 c) { return keel::fmt::default_write_char(s, &BUF_SINK, c); },
                                      nullptr};

// The index carries over between iterations, so consecutive calls see different values. Its modulo
// step is part of the measured time, equally for each contender. fn returns a length, which is
// kept alive so that the call cannot be dropped.
template <class Fn>
void run_format(benchmark::State& state, const std::vector<double>& values, Fn fn) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(values[i]));
    i = (i + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}

size_t hesk_debug(double v) {
  Buf b;
  // Only the length is reset; clearing the 2048 bytes as well would add its cost to every call.
  b.len = 0;
  keel::fmt::Formatter f(&b, &BUF_SINK);
  (void)keel::fmt::float_debug_f64(v, f);
  // Makes the buffer's content count as used. Without it the compiler could drop stores into a
  // local array that nobody reads.
  benchmark::DoNotOptimize(b.data);
  return b.len;
}

size_t hesk_exp(double v) {
  Buf b;
  b.len = 0;
  keel::fmt::Formatter f(&b, &BUF_SINK);
  (void)keel::fmt::float_lower_exp_f64(v, f);
  benchmark::DoNotOptimize(b.data);
  return b.len;
}

size_t hesk_fixed6_one(double v) {
  Buf b;
  b.len = 0;
  keel::fmt::Formatter f(&b, &BUF_SINK);
  f.set_precision(true, 6);
  (void)keel::fmt::float_display_f64(v, f);
  benchmark::DoNotOptimize(b.data);
  return b.len;
}

size_t to_chars_shortest(double v) {
  char buf[64];
  // Without a format argument to_chars picks the shorter of fixed and scientific notation, with
  // just enough digits to read back the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  benchmark::DoNotOptimize(buf);
  return r.ptr - buf;
}

size_t to_chars_sci(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  benchmark::DoNotOptimize(buf);
  return r.ptr - buf;
}

size_t fmt_shortest(double v) {
  char buf[64];
  auto r = fmt::format_to_n(buf, sizeof buf, "{}", v);
  benchmark::DoNotOptimize(buf);
  // size is the length of the full text, even if it had been cut at the buffer's end.
  return r.size;
}

size_t snprintf_fixed6_one(double v) {
  char buf[64];
  // The inputs come from moderate(), so the longest text is around 15 characters, as in
  // -999999.999999. Values from random_bits() could need over 300 digits before the point.
  int n = snprintf(buf, sizeof buf, "%.6f", v);
  benchmark::DoNotOptimize(buf);
  return size_t(n);
}

// Shortest round-trip digits, general notation (exponent for very large and small values).
void hesk_shortest_f64(benchmark::State& s) { run_format(s, random_bits(), hesk_debug); }
void to_chars_shortest_f64(benchmark::State& s) { run_format(s, random_bits(), to_chars_shortest); }
void fmt_shortest_f64(benchmark::State& s) { run_format(s, random_bits(), fmt_shortest); }
void hesk_shortest_moderate(benchmark::State& s) { run_format(s, moderate(), hesk_debug); }
void to_chars_shortest_moderate(benchmark::State& s) { run_format(s, moderate(), to_chars_shortest); }
void fmt_shortest_moderate(benchmark::State& s) { run_format(s, moderate(), fmt_shortest); }
// Shortest digits, always scientific.
void hesk_shortest_exp_f64(benchmark::State& s) { run_format(s, random_bits(), hesk_exp); }
void to_chars_shortest_exp_f64(benchmark::State& s) { run_format(s, random_bits(), to_chars_sci); }
void hesk_shortest_f64_wide(benchmark::State& s) { run_format(s, random_bits_wide(), hesk_debug); }
void to_chars_shortest_f64_wide(benchmark::State& s) { run_format(s, random_bits_wide(), to_chars_shortest); }
void hesk_shortest_exp_f64_wide(benchmark::State& s) { run_format(s, random_bits_wide(), hesk_exp); }
void to_chars_shortest_exp_f64_wide(benchmark::State& s) { run_format(s, random_bits_wide(), to_chars_sci); }
// Six fraction digits.
void hesk_fixed6(benchmark::State& s) { run_format(s, moderate(), hesk_fixed6_one); }
void snprintf_fixed6(benchmark::State& s) { run_format(s, moderate(), snprintf_fixed6_one); }

template <class Fn>
void run_parse(benchmark::State& state, Fn fn) {
  // Fetched ahead of the loop, so that the first call's formatting of all the texts stays out of
  // the timing.
  const std::vector<std::string>& texts = decimal_texts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(texts[i]));
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void hesk_parse_f64(benchmark::State& s) {
  // The text goes in as pointer and length. value() counts on a successful parse, and each text
  // was made by formatting a finite double.
  run_parse(s, [](const std::string& t) { return keel::num::dec2flt::dec2flt_f64(keel::Str(t.data(), t.size())).value(); });
}
void strtod_parse_f64(benchmark::State& s) {
  // strtod takes no length and stops at the terminator, hence c_str(). It also consults the
  // current locale for the decimal point, which from_chars does not.
  run_parse(s, [](const std::string& t) { return std::strtod(t.c_str(), nullptr); });
}
void from_chars_parse_f64(benchmark::State& s) {
  run_parse(s, [](const std::string& t) {
    double d;
    std::from_chars(t.data(), t.data() + t.size(), d);
    return d;
  });
}
void fast_float_parse_f64(benchmark::State& s) {
  run_parse(s, [](const std::string& t) {
    double d;
    fast_float::from_chars(t.data(), t.data() + t.size(), d);
    return d;
  });
}

}  // namespace

// The part after the slash names the test and is the same for the contenders to be compared; the
// part before it names the implementation.
BENCHMARK(hesk_shortest_f64)->Name("hesk/shortest_f64");
BENCHMARK(to_chars_shortest_f64)->Name("to_chars/shortest_f64");
BENCHMARK(fmt_shortest_f64)->Name("fmt/shortest_f64");
BENCHMARK(hesk_shortest_moderate)->Name("hesk/shortest_moderate");
BENCHMARK(to_chars_shortest_moderate)->Name("to_chars/shortest_moderate");
BENCHMARK(fmt_shortest_moderate)->Name("fmt/shortest_moderate");
BENCHMARK(hesk_shortest_exp_f64)->Name("hesk/shortest_exp_f64");
BENCHMARK(to_chars_shortest_exp_f64)->Name("to_chars/shortest_exp_f64");
BENCHMARK(hesk_shortest_f64_wide)->Name("hesk/shortest_f64_wide");
BENCHMARK(to_chars_shortest_f64_wide)->Name("to_chars/shortest_f64_wide");
BENCHMARK(hesk_shortest_exp_f64_wide)->Name("hesk/shortest_exp_f64_wide");
BENCHMARK(to_chars_shortest_exp_f64_wide)->Name("to_chars/shortest_exp_f64_wide");
BENCHMARK(hesk_fixed6)->Name("hesk/fixed6");
BENCHMARK(snprintf_fixed6)->Name("snprintf/fixed6");
BENCHMARK(hesk_parse_f64)->Name("hesk/parse_f64");
BENCHMARK(strtod_parse_f64)->Name("strtod/parse_f64");
BENCHMARK(from_chars_parse_f64)->Name("from_chars/parse_f64");
BENCHMARK(fast_float_parse_f64)->Name("fast_float/parse_f64");
