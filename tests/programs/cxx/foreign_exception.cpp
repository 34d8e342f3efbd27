// A C++ exception that reaches a panic boundary (the entry function, a thread's body,
// catch_unwind) aborts the process, after a report that names its type, its what() for a
// std::exception, and the conversion into a panic.
#include <string.h>

#include <exception>
#include <stdexcept>

#include "hesk/main.h"
#include "hesk/panic.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/builder.h"

namespace {

namespace app {
struct ParseFailure {
  int line;
};
struct DiskFull : std::runtime_error {
  DiskFull() : std::runtime_error("no space left on /data") {}
};
}  // namespace app

int run() {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return 2;
  const char* what = reinterpret_cast<const char*>(args.remaining()[1].as_bytes().ptr);
  if (!strcmp(what, "int")) throw 7;
  if (!strcmp(what, "derived")) throw app::DiskFull();
  if (!strcmp(what, "thread")) {
    auto h = hesk::thread::Builder().name("worker").spawn([]() -> int { throw std::out_of_range("index 9"); });
    (void)std::move(h.value()).join();
    return 0;
  }
  if (!strcmp(what, "catch_unwind")) {
    (void)hesk::panic::catch_unwind([] { throw app::ParseFailure{3}; });
    return 0;
  }
  if (!strcmp(what, "rethrown")) {
    std::exception_ptr p = std::make_exception_ptr(std::logic_error("kept for later"));
    std::rethrow_exception(p);
  }
  return 0;
}

}  // namespace

HESK_MAIN(run)
