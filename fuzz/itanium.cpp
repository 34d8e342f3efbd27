// libFuzzer target: the Itanium C++ demangler over hostile names. A declined name writes
// nothing; an accepted one prints within the size limit, the same text every time, and a sink
// that fails part way makes the call report the failure.
//
//   fuzz/build.sh itanium && build/fuzz/itanium -max_total_time=60
#include <cstdint>
#include <string>

#include "demangle/demangle.h"
#include "demangle/itanium.h"
#include "fuzz_util.h"

namespace {

// Writes through to a string and refuses every write once `room` bytes are used up.
struct ShortSink {
  std::string out;
  size_t room;
};

const keel::fmt::WriteVTable SHORT_SINK{
    nullptr, 0, 1,
    [](void* self, const char* p, size_t n) {
      auto* s = static_cast<ShortSink*>(self);
      if (n > s->room) return keel::fmt::ERR;
      s->room -= n;
      s->out.append(p, n);
      return keel::fmt::OK;
    },
    nullptr, nullptr};

void check(const std::string& input) {
  keel::Str name(input.data(), input.size());
  std::string out;
  auto r = demangle::itanium::write_demangled(keel::fmt::Sink{&out, &fuzz::STRING_SINK}, name);
  if (r.is_none()) {
    if (!out.empty()) fuzz::fail("declined name", input, out, "nothing written");
    return;
  }
  if (r->is_err()) fuzz::fail("string sink", input, out, "no error");
  if (out.empty() || out.size() > demangle::MAX_SIZE)
    fuzz::fail("size", input, std::to_string(out.size()), "1 to MAX_SIZE bytes");
  std::string again;
  auto r2 = demangle::itanium::write_demangled(keel::fmt::Sink{&again, &fuzz::STRING_SINK}, name);
  if (r2.is_none() || again != out) fuzz::fail("repeatable", input, again, out);
  // A sink that gives out half way: the failure is reported, the text up to it is a prefix.
  ShortSink s{std::string(), out.size() / 2};
  auto r3 = demangle::itanium::write_demangled(keel::fmt::Sink{&s, &SHORT_SINK}, name);
  if (r3.is_none() || !r3->is_err()) fuzz::fail("failing sink", input, s.out, "an error");
  if (out.compare(0, s.out.size(), s.out) != 0) fuzz::fail("failing sink prefix", input, s.out, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check(input);
  // Most mutations lose the prefix; every input is also tried as the rest of a name.
  if (input.compare(0, 2, "_Z") != 0) check("_Z" + input);
  return 0;
}
