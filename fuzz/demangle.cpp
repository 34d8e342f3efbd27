// libFuzzer target: the demangler over hostile names. Printing must end (within the size
// limit), give the same text every time, write valid UTF-8 for recognised names, and leave
// unrecognised names unchanged; the compact-scheme printer alone must survive any text.
//
//   fuzz/build.sh demangle && build/fuzz/demangle -max_total_time=60
#include <cstdint>
#include <string>

#include "demangle/demangle.h"
#include "fuzz_util.h"
#include "keel/str/converts.h"

namespace {

// The longest text one name may print: the size limit, its marker and the suffix.
constexpr size_t MARKER_LEN = sizeof("{size limit reached}") - 1;

bool is_utf8(const std::string& s) {
  return keel::str::from_utf8(keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size())).is_ok();
}

// The text of a formatting call into a string, which never fails; a reported error is a fault.
template <class F>
std::string render(const std::string& input, F&& fn, bool alternate) {
  std::string out;
  keel::fmt::Formatter f(&out, &fuzz::STRING_SINK);
  if (alternate) f.set_flags(keel::fmt::flags::ALTERNATE);
  if (fn(f).is_err()) fuzz::fail("formatting error", input, out, "no error");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  keel::Str s(input.data(), input.size());
  demangle::Demangle d = demangle::demangle(s);
  auto show = [&](bool alternate) {
    return render(input, [&](keel::fmt::Formatter& f) { return d.fmt_display(f); }, alternate);
  };
  for (bool alternate : {false, true}) {
    std::string out = show(alternate);
    if (!d.style) {
      if (out != input) fuzz::fail("unrecognised name", input, out, input);
      continue;
    }
    if (out.size() > demangle::MAX_SIZE + MARKER_LEN + d.suffix.len)
      fuzz::fail("size limit", input, std::to_string(out.size()), "at most the limit");
    if (!is_utf8(out)) fuzz::fail("UTF-8", input, out, "valid UTF-8");
    if (show(alternate) != out) fuzz::fail("repeatable", input, show(alternate), out);
  }
  if (demangle::try_demangle(s).is_ok() != d.style.is_some()) fuzz::fail("try_demangle", input, "", "");

  // The compact-scheme printer alone, on text that no check has passed, behind the size limit.
  std::string raw_out;
  keel::fmt::Sink raw_sink{&raw_out, &fuzz::STRING_SINK};
  demangle::SizeLimitedFmtAdapter limited(raw_sink, demangle::MAX_SIZE);
  keel::fmt::Sink ls = limited.as_sink();
  keel::fmt::Formatter f(ls.self, ls.vtable);
  bool failed = demangle::v0::Demangle{s}.fmt_display(f).is_err();
  if (failed != limited.exhausted()) fuzz::fail("compact printer error", input, raw_out, "only the size limit");
  if (raw_out.size() > demangle::MAX_SIZE) fuzz::fail("adapter limit", input, std::to_string(raw_out.size()), "");
  bool ascii = true;
  for (char c : input) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii && !failed && !is_utf8(raw_out)) fuzz::fail("UTF-8 (compact printer)", input, raw_out, "valid UTF-8");
  return 0;
}
