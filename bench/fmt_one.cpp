// One value per call through the format engine, as programs print a number: write_to<"{}">
// into a sink of the caller's own, and format<"{}"> into a new String, against std::to_chars
// into a caller's buffer (and into a new std::string) and {fmt}'s format_to.
//
// Known and accepted: a short integer into a new String against fmt::format compares an
// allocation with the peer's small-string buffer (format_new_* below are against to_chars
// followed by a std::string of the text, which allocates only past 15 bytes).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc/fmt.h"
#include "keel/fmt/format.h"

namespace {

constexpr size_t BATCH = 256;

// 64-bit integers with an even spread of digit counts, signed.
const std::vector<long>& ints() {
  static const std::vector<long> v = [] {
    std::mt19937_64 rng(42);
    std::vector<long> out(BATCH);
    for (long& x : out) {
      x = long(rng() >> 1 >> (rng() % 63));
      if (rng() & 1) x = -x;
    }
    return out;
  }();
  return v;
}

// Values of everyday size: |v| below 10^6 with random fractions (shortest digits, no
// exponent on either side).
const std::vector<double>& floats() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(2);
    std::vector<double> out(BATCH);
    for (double& d : out) {
      d = double(rng() >> 11) / double(1ull << 53) * std::pow(10.0, double(rng() % 7));
      if (rng() & 1) d = -d;
    }
    return out;
  }();
  return v;
}

// The caller's sink: a fixed buffer.
struct LineBuf {
  char buf[64];
  size_t len = 0;
  keel::fmt::Result write_str(keel::Str s) {
    std::memcpy(buf + len, s.ptr, s.len);
    len += s.len;
    return keel::fmt::OK;
  }
};

template <class T, class F>
void run(benchmark::State& st, const std::vector<T>& values, F&& one) {
  for (auto _ : st)
    for (const T& v : values) one(v);
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(values.size()));
}

template <class T>
void hesk_write_to(benchmark::State& st, const std::vector<T>& values) {
  run(st, values, [](T v) {
    LineBuf out;
    (void)keel::fmt::write_to<"{}">(out, v);
    benchmark::DoNotOptimize(out.buf);
    benchmark::DoNotOptimize(out.len);
  });
}

template <class T>
void to_chars_buffer(benchmark::State& st, const std::vector<T>& values) {
  run(st, values, [](T v) {
    LineBuf out;
    out.len = size_t(std::to_chars(out.buf, out.buf + sizeof out.buf, v).ptr - out.buf);
    benchmark::DoNotOptimize(out.buf);
    benchmark::DoNotOptimize(out.len);
  });
}

template <class T>
void fmt_format_to(benchmark::State& st, const std::vector<T>& values) {
  run(st, values, [](T v) {
    LineBuf out;
    out.len = size_t(fmt::format_to(out.buf, "{}", v) - out.buf);
    benchmark::DoNotOptimize(out.buf);
    benchmark::DoNotOptimize(out.len);
  });
}

template <class T>
void hesk_format_new(benchmark::State& st, const std::vector<T>& values) {
  run(st, values, [](T v) {
    alloc::String s = alloc::format<"{}">(v);
    benchmark::DoNotOptimize(s.as_str().ptr);
  });
}

template <class T>
void to_chars_new(benchmark::State& st, const std::vector<T>& values) {
  run(st, values, [](T v) {
    char buf[64];
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    benchmark::DoNotOptimize(s.data());
  });
}

int register_all() {
  benchmark::RegisterBenchmark("hesk/write_to_i64", [](benchmark::State& s) { hesk_write_to(s, ints()); });
  benchmark::RegisterBenchmark("to_chars/write_to_i64", [](benchmark::State& s) { to_chars_buffer(s, ints()); });
  benchmark::RegisterBenchmark("fmt/write_to_i64", [](benchmark::State& s) { fmt_format_to(s, ints()); });
  benchmark::RegisterBenchmark("hesk/write_to_f64", [](benchmark::State& s) { hesk_write_to(s, floats()); });
  benchmark::RegisterBenchmark("to_chars/write_to_f64", [](benchmark::State& s) { to_chars_buffer(s, floats()); });
  benchmark::RegisterBenchmark("fmt/write_to_f64", [](benchmark::State& s) { fmt_format_to(s, floats()); });
  benchmark::RegisterBenchmark("hesk/format_new_i64", [](benchmark::State& s) { hesk_format_new(s, ints()); });
  benchmark::RegisterBenchmark("to_chars/format_new_i64", [](benchmark::State& s) { to_chars_new(s, ints()); });
  benchmark::RegisterBenchmark("hesk/format_new_f64", [](benchmark::State& s) { hesk_format_new(s, floats()); });
  benchmark::RegisterBenchmark("to_chars/format_new_f64", [](benchmark::State& s) { to_chars_new(s, floats()); });
  return 0;
}
const int REGISTERED = register_all();

}  // namespace
