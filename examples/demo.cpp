// A tour of hesk: start-up, arguments, errors, allocation and text.
#include "hesk/io/error.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

int demo() {
  hesk::println<"hesk demo">();
  auto args = hesk::sys::pal::unix::args::args();
  hesk::print<"arguments:">();
  for (const auto& a : args.remaining()) hesk::print<" {}">(a.as_os_str().display());
  hesk::println<"">();
  hesk::println<"{} arguments, the first {:?}">(args.len(), args.remaining()[0].as_os_str());
  hesk::println<"an OS error: {}">(hesk::io::Error::from_raw_os_error(2));
  return 0;
}

}  // namespace

HESK_MAIN(demo)
