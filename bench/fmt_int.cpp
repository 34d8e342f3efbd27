// Formatting integers and a mixed line of text into a reused buffer: hesk's engine against
// {fmt} (format_to into a memory_buffer), std::to_chars and snprintf.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include "alloc/fmt.h"
#include "keel/fmt/format.h"

namespace {

// Times formatting batches of 256 integers, or of lines containing them, with one iteration
// covering a whole batch. The inputs are built once during static initialisation from a fixed
// seed, so the contenders format identical values. Except in the new-string pair, the output
// buffer lives outside the loop and is refilled from its start each time, which keeps repeated
// allocation out of the figures. run drives the loop and reports values or lines per second.
constexpr size_t BATCH = 256;

// Values with an even spread of digit counts.
template <class T>
std::vector<T> values(unsigned bits) {
  std::mt19937_64 rng(42);
  std::vector<T> out(BATCH);
  for (T& v : out) {
    // The shift is between 0 and bits - 1, never the full width, which would be undefined. Plain
    // random values would nearly all have close to the maximum digit count; a random shift makes
    // short ones as common as long ones.
    unsigned shift = unsigned(rng() % bits);
    if constexpr (sizeof(T) == 16) {
      unsigned __int128 x = (static_cast<unsigned __int128>(rng()) << 64) | rng();
      v = T(x >> shift);
    } else {
      // The first shift keeps the top bits of the draw, the second shortens them. For 32 bits, a
      // shift of 31 leaves a single bit, so the value is 0 or 1.
      v = T(rng() >> (64 - bits) >> shift);
    }
  }
  return out;
}

const std::vector<unsigned long> U64 = values<unsigned long>(64);
const std::vector<unsigned> U32 = values<unsigned>(32);
const std::vector<unsigned __int128> U128 = values<unsigned __int128>(128);

template <class F>
void run(benchmark::State& state, F&& body) {
  for (auto _ : state) body();
  state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

// Plain {} of 64-bit values.
void hesk_plain(benchmark::State& s) {
  alloc::String out;
  run(s, [&] {
    out.clear();
    for (unsigned long v : U64) (void)keel::fmt::write_to<"{}">(out, v);
    benchmark::DoNotOptimize(out.as_str().ptr);
  });
}
void fmt_plain(benchmark::State& s) {
  fmt::memory_buffer out;
  run(s, [&] {
    // Resets the size but keeps the memory, so later iterations do not have to grow the buffer
    // again.
    out.clear();
    for (unsigned long v : U64) fmt::format_to(std::back_inserter(out), "{}", v);
    benchmark::DoNotOptimize(out.data());
  });
}
void to_chars_plain(benchmark::State& s) {
  // The longest 64-bit value has 20 digits, so 24 bytes a value leave room to spare. The values
  // are packed one after another because p moves to the end of each.
  std::vector<char> out(BATCH * 24);
  run(s, [&] {
    char* p = out.data();
    for (unsigned long v : U64) p = std::to_chars(p, p + 24, v).ptr;
    benchmark::DoNotOptimize(p);
  });
}

// Right-aligned in 12 columns, 32-bit values.
void hesk_right12(benchmark::State& s) {
  alloc::String out;
  run(s, [&] {
    out.clear();
    // A 32-bit value has at most 10 digits, so each one gets at least two columns of padding.
    for (unsigned v : U32) (void)keel::fmt::write_to<"{:>12}">(out, v);
    benchmark::DoNotOptimize(out.as_str().ptr);
  });
}
void fmt_right12(benchmark::State& s) {
  fmt::memory_buffer out;
  run(s, [&] {
    out.clear();
    for (unsigned v : U32) fmt::format_to(std::back_inserter(out), "{:>12}", v);
    benchmark::DoNotOptimize(out.data());
  });
}

// Alternate hexadecimal.
void hesk_hex(benchmark::State& s) {
  alloc::String out;
  run(s, [&] {
    out.clear();
    for (unsigned long v : U64) (void)keel::fmt::write_to<"{:#x}">(out, v);
    benchmark::DoNotOptimize(out.as_str().ptr);
  });
}
void fmt_hex(benchmark::State& s) {
  fmt::memory_buffer out;
  run(s, [&] {
    out.clear();
    for (unsigned long v : U64) fmt::format_to(std::back_inserter(out), "{:#x}", v);
    benchmark::DoNotOptimize(out.data());
  });
}
void to_chars_hex(benchmark::State& s) {
  std::vector<char> out(BATCH * 24);
  run(s, [&] {
    char* p = out.data();
    // to_chars writes bare hexadecimal digits, so the 0x prefix is stored by hand to match the
    // other contenders' output. Prefix and digits take at most 2 + 16 = 18 of the 24 bytes per
    // value.
    for (unsigned long v : U64) {
      *p++ = '0';
      *p++ = 'x';
      p = std::to_chars(p, p + 20, v, 16).ptr;
    }
    benchmark::DoNotOptimize(p);
  });
}

// 128-bit decimal.
void hesk_u128(benchmark::State& s) {
  alloc::String out;
  run(s, [&] {
    out.clear();
    for (unsigned __int128 v : U128) (void)keel::fmt::write_to<"{}">(out, v);
    benchmark::DoNotOptimize(out.as_str().ptr);
  });
}
void fmt_u128(benchmark::State& s) {
  fmt::memory_buffer out;
  run(s, [&] {
    out.clear();
    for (unsigned __int128 v : U128) fmt::format_to(std::back_inserter(out), "{}", v);
    benchmark::DoNotOptimize(out.data());
  });
}

// A line of text, integers and a padded string.
const char* const NAMES[4] = {"alpha", "be", "gamma-ray", "d"};

void hesk_mixed(benchmark::State& s) {
  alloc::String out;
  run(s, [&] {
    out.clear();
    // i & 3 cycles through the four names, which have 5, 2, 9 and 1 characters, so the 10-column
    // field pads each of them. The value is signed: an input of 3 prints as -2, and inputs with
    // the top bit set also come out negative.
    for (size_t i = 0; i < BATCH; ++i)
      (void)keel::fmt::write_to<"id={} name={:<10} value={} ok\n">(out, U32[i], NAMES[i & 3], long(U64[i]) - 5);
    benchmark::DoNotOptimize(out.as_str().ptr);
  });
}
void fmt_mixed(benchmark::State& s) {
  fmt::memory_buffer out;
  run(s, [&] {
    out.clear();
    for (size_t i = 0; i < BATCH; ++i)
      fmt::format_to(std::back_inserter(out), "id={} name={:<10} value={} ok\n", U32[i], NAMES[i & 3], long(U64[i]) - 5);
    benchmark::DoNotOptimize(out.data());
  });
}
void snprintf_mixed(benchmark::State& s) {
  // The longest line takes 60 characters: 20 of fixed text, 10 for the id, 10 for the name and 20
  // for the value. With the terminator that is 61 of 80 bytes.
  std::vector<char> out(BATCH * 80);
  run(s, [&] {
    char* p = out.data();
    // p advances by the returned length, which leaves out the terminator, so the next line
    // overwrites it and the text stays contiguous.
    for (size_t i = 0; i < BATCH; ++i)
      p += std::snprintf(p, 80, "id=%u name=%-10s value=%ld ok\n", U32[i], NAMES[i & 3], long(U64[i]) - 5);
    benchmark::DoNotOptimize(p);
  });
}

// A new string per line.
void hesk_format_new(benchmark::State& s) {
  run(s, [&] {
    for (size_t i = 0; i < BATCH; ++i) {
      // Declared inside the loop, so creating and destroying the string is measured with every
      // line.
      alloc::String line = alloc::format<"id={} value={}">(U32[i], U64[i]);
      benchmark::DoNotOptimize(line.as_str().ptr);
    }
  });
}
void fmt_format_new(benchmark::State& s) {
  run(s, [&] {
    for (size_t i = 0; i < BATCH; ++i) {
      std::string line = fmt::format("id={} value={}", U32[i], U64[i]);
      benchmark::DoNotOptimize(line.data());
    }
  });
}

}  // namespace

BENCHMARK(hesk_plain)->Name("hesk/int_plain");
BENCHMARK(fmt_plain)->Name("fmt/int_plain");
BENCHMARK(to_chars_plain)->Name("to_chars/int_plain");
BENCHMARK(hesk_right12)->Name("hesk/int_right12");
BENCHMARK(fmt_right12)->Name("fmt/int_right12");
BENCHMARK(hesk_hex)->Name("hesk/int_hex_alt");
BENCHMARK(fmt_hex)->Name("fmt/int_hex_alt");
BENCHMARK(to_chars_hex)->Name("to_chars/int_hex_alt");
BENCHMARK(hesk_u128)->Name("hesk/int_u128");
BENCHMARK(fmt_u128)->Name("fmt/int_u128");
BENCHMARK(hesk_mixed)->Name("hesk/mixed_line");
BENCHMARK(fmt_mixed)->Name("fmt/mixed_line");
BENCHMARK(snprintf_mixed)->Name("snprintf/mixed_line");
BENCHMARK(hesk_format_new)->Name("hesk/format_new_string");
BENCHMARK(fmt_format_new)->Name("fmt/format_new_string");
