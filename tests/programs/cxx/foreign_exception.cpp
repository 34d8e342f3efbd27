// A C++ exception that reaches a panic boundary (the entry function, a thread's body,
// catch_unwind) aborts the process, after a report that names its type, its what() for a
// std::exception, and the conversion into a panic.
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

bool is(keel::Str name) {
  auto args = hesk::sys::pal::unix::args::args();
  return args.len() >= 2 && args.remaining()[1] == hesk::ffi::OsStr(name);
}

int run() {
  if (is("int")) throw 7;
  if (is("derived")) throw app::DiskFull();
  if (is("thread")) {
    auto h = hesk::thread::Builder().name("worker").spawn([]() -> int { throw std::out_of_range("index 9"); });
    (void)std::move(h.value()).join();
    return 0;
  }
  if (is("catch_unwind")) {
    (void)hesk::panic::catch_unwind([] { throw app::ParseFailure{3}; });
    return 0;
  }
  if (is("rethrown")) {
    std::exception_ptr p = std::make_exception_ptr(std::logic_error("kept for later"));
    std::rethrow_exception(p);
  }
  return 2;
}

}  // namespace

HESK_MAIN(run)
