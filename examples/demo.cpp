// A tour of hesk: start-up, arguments, errors, allocation and text.
#include <unistd.h>

#include "alloc/string.h"
#include "hesk/io/error.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

void say(keel::Str s) { (void)!::write(1, s.ptr, s.len); }

int demo() {
  say("hesk demo\n");
  auto args = hesk::sys::pal::unix::args::args();
  alloc::String line = alloc::String::from("arguments: ");
  for (const auto& a : args.remaining()) {
    line.push_str(keel::Str(reinterpret_cast<const char*>(a.as_bytes().ptr), a.len()));
    line.push(' ');
  }
  line.push('\n');
  say(line.as_str());
  return 0;
}

}  // namespace

HESK_MAIN(demo)
