// UTF-8 validation and character counting. Validation runs against ICU's converter (a real
// library validator: it rejects ill-formed input while it converts) and, as a floor, a plain
// byte-at-a-time validator; counting against the same counting loop compiled with and without
// the compiler's vectoriser.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "keel/str/converts.h"
#include "keel/str/count.h"

namespace {

std::string make_ascii() {
  std::string s;
  while (s.size() < 64 * 1024) s += "The quick brown fox jumps over the lazy dog; 0123456789. ";
  return s;
}

// Latin with accents, Greek, Cyrillic, CJK and emoji, with ASCII spaces and punctuation.
std::string make_mixed() {
  std::string s;
  while (s.size() < 64 * 1024)
    s += "Caf\xC3\xA9 \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD "
         "\xF0\x9F\x98\x80 na\xC3\xAFve, ";
  return s;
}

const std::string ASCII = make_ascii();
const std::string MIXED = make_mixed();

// A straightforward validator: one byte at a time, numeric range checks.
bool bytewise_valid(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) { ++i; continue; }
    size_t need;
    unsigned cp;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; }
    else return false;
    if (i + need >= n) return false;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned c = p[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += need + 1;
  }
  return true;
}

size_t bytewise_count(const unsigned char* p, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) ++count;
  return count;
}

void hesk_validate(benchmark::State& state, const std::string& text) {
  const keel::Bytes b(reinterpret_cast<const keel::u8*>(text.data()), text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.ptr);
    auto r = keel::str::from_utf8(b);
    benchmark::DoNotOptimize(r.is_ok());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void bytewise_validate(benchmark::State& state, const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(bytewise_valid(p, text.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// ICU validates while converting to UTF-16; the output buffer is allocated once, outside the
// timed loop.
void icu_validate(benchmark::State& state, const std::string& text) {
  std::vector<UChar> out(text.size() + 1);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(out.data(), int32_t(out.size()), &len, text.data(), int32_t(text.size()), &status);
    benchmark::DoNotOptimize(U_SUCCESS(status));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void hesk_count(benchmark::State& state, const std::string& text) {
  const keel::Str s(text.data(), text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.ptr);
    benchmark::DoNotOptimize(keel::str::count::do_count_chars(s));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Kept from vectorising so that it stays the byte-at-a-time baseline it is named for.
__attribute__((optimize("no-tree-vectorize"))) size_t bytewise_count_scalar(const unsigned char* p, size_t n) {
  return bytewise_count(p, n);
}

void bytewise_count_bench(benchmark::State& state, const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(bytewise_count_scalar(p, text.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The same loop as the compiler vectorises it at -O3: the fair peer for counting.
__attribute__((optimize("O3", "tree-vectorize"))) size_t bytewise_count_vectorised(const unsigned char* p, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += (p[i] & 0xC0) != 0x80;
  return count;
}

void vectorised_count_bench(benchmark::State& state, const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(bytewise_count_vectorised(p, text.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK_CAPTURE(icu_validate, icu/from_utf8_ascii, ASCII)->Name("icu/from_utf8_ascii");
BENCHMARK_CAPTURE(icu_validate, icu/from_utf8_mixed, MIXED)->Name("icu/from_utf8_mixed");
BENCHMARK_CAPTURE(vectorised_count_bench, vectorised/count_chars_ascii, ASCII)->Name("vectorised/count_chars_ascii");
BENCHMARK_CAPTURE(vectorised_count_bench, vectorised/count_chars_mixed, MIXED)->Name("vectorised/count_chars_mixed");
BENCHMARK_CAPTURE(hesk_validate, hesk/from_utf8_ascii, ASCII)->Name("hesk/from_utf8_ascii");
BENCHMARK_CAPTURE(bytewise_validate, bytewise/from_utf8_ascii, ASCII)->Name("bytewise/from_utf8_ascii");
BENCHMARK_CAPTURE(hesk_validate, hesk/from_utf8_mixed, MIXED)->Name("hesk/from_utf8_mixed");
BENCHMARK_CAPTURE(bytewise_validate, bytewise/from_utf8_mixed, MIXED)->Name("bytewise/from_utf8_mixed");
BENCHMARK_CAPTURE(hesk_count, hesk/count_chars_ascii, ASCII)->Name("hesk/count_chars_ascii");
BENCHMARK_CAPTURE(bytewise_count_bench, bytewise/count_chars_ascii, ASCII)->Name("bytewise/count_chars_ascii");
BENCHMARK_CAPTURE(hesk_count, hesk/count_chars_mixed, MIXED)->Name("hesk/count_chars_mixed");
BENCHMARK_CAPTURE(bytewise_count_bench, bytewise/count_chars_mixed, MIXED)->Name("bytewise/count_chars_mixed");

}  // namespace
