// Whole-text lower- and upper-casing against ICU's u_strToLower / u_strToUpper (on the same
// text as UTF-16, converted beforehand).
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <string>
#include <vector>

#include "alloc/str/case.h"

namespace {

// Appends whole 57-byte sentences until the size reaches 16 KiB, so the text ends on a full
// sentence, slightly over the target: 288 copies, 16416 bytes.
std::string make_ascii() {
  std::string s;
  while (s.size() < 16 * 1024) s += "The Quick Brown Fox Jumps Over The Lazy Dog; 0123456789. ";
  return s;
}

// Greek, Cyrillic and Latin words of both cases.
std::string make_mixed() {
  std::string s;
  // Only whole phrases are appended, so no multi-byte sequence is cut at the end. The literal is
  // split after \x9F because a hex escape would otherwise take the following "e" as another digit.
  while (s.size() < 16 * 1024)
    s += "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\x9A\xCE\x9F\xCE\xA3\xCE\x9C\xCE\x95 "
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x9C\xD0\x98\xD0\xA0 "
         "Stra\xC3\x9F" "e Caf\xC3\x89 Na\xC3\xAFve HELLO world ";
  return s;
}

const std::string ASCII = make_ascii();
const std::string MIXED = make_mixed();

std::vector<UChar> to_utf16(const std::string& s) {
  // One unit per UTF-8 byte is always enough: sequences of one to three bytes become one unit, and
  // four bytes become a surrogate pair. The extra unit leaves room for a terminator, which the
  // resize to len drops.
  std::vector<UChar> out(s.size() + 1);
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), int32_t(out.size()), &len, s.data(), int32_t(s.size()), &err);
  out.resize(size_t(len));
  return out;
}

template <bool Lower>
void hesk_case(benchmark::State& state, const std::string& text) {
  const keel::Str s(text.data(), text.size());
  for (auto _ : state) {
    // The result is a new string in each pass, so its creation and destruction are timed; icu_case
    // writes into one reused buffer.
    alloc::String out = Lower ? alloc::str::to_lowercase(s) : alloc::str::to_uppercase(s);
    benchmark::DoNotOptimize(out.as_str().ptr);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

template <bool Lower>
void icu_case(benchmark::State& state, const std::string& text) {
  const std::vector<UChar> src = to_utf16(text);
  // Case mapping can lengthen text, as when ß becomes SS, so the buffer is sized beyond the source
  // before timing starts.
  std::vector<UChar> dst(src.size() * 3 + 16);
  for (auto _ : state) {
    // Reset in each pass, since ICU functions return at once when handed a failure code.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = Lower ? u_strToLower(dst.data(), int32_t(dst.size()), src.data(), int32_t(src.size()), "", &err)
                      : u_strToUpper(dst.data(), int32_t(dst.size()), src.data(), int32_t(src.size()), "", &err);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts the UTF-8 size, not the UTF-16 one, so both sides' byte rates share a base.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void hesk_lower(benchmark::State& st, const std::string& t) { hesk_case<true>(st, t); }
void hesk_upper(benchmark::State& st, const std::string& t) { hesk_case<false>(st, t); }
void icu_lower(benchmark::State& st, const std::string& t) { icu_case<true>(st, t); }
void icu_upper(benchmark::State& st, const std::string& t) { icu_case<false>(st, t); }

BENCHMARK_CAPTURE(hesk_lower, x, ASCII)->Name("hesk/to_lowercase_ascii");
BENCHMARK_CAPTURE(icu_lower, x, ASCII)->Name("icu/to_lowercase_ascii");
BENCHMARK_CAPTURE(hesk_upper, x, ASCII)->Name("hesk/to_uppercase_ascii");
BENCHMARK_CAPTURE(icu_upper, x, ASCII)->Name("icu/to_uppercase_ascii");
BENCHMARK_CAPTURE(hesk_lower, x, MIXED)->Name("hesk/to_lowercase_mixed");
BENCHMARK_CAPTURE(icu_lower, x, MIXED)->Name("icu/to_lowercase_mixed");
BENCHMARK_CAPTURE(hesk_upper, x, MIXED)->Name("hesk/to_uppercase_mixed");
BENCHMARK_CAPTURE(icu_upper, x, MIXED)->Name("icu/to_uppercase_mixed");

}  // namespace
