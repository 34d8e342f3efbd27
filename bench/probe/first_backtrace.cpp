// A small program's first backtrace through the public path, in a fresh process after main
// starts: Backtrace::force_capture and its Display, printed to standard output. With the
// argument "list" it prints instead, for the frames of the same capture point, each one's
// object and object-relative address ("OBJECT 0xADDRESS", one per line), so that another
// symbolizer can be given the same frames. bench_backtrace runs it.
#include <string.h>
#include <unistd.h>

#include "../object_address.h"
#include "backtrace/trace.h"
#include "hesk/backtrace.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

// Prints the object and object-relative address of each return address.
void list(const uintptr_t* ips, int n) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = 0;
  for (int i = 0; i < n; ++i) bench_object::print_object_address(ips[i] - 1, exe);
}

__attribute__((noinline)) int capture_point(bool listing) {
  if (listing) {
    uintptr_t ips[128];
    int n = 0;
    hesk::backtrace_vo::backtrace::libunwind::trace([&](const hesk::backtrace_vo::backtrace::libunwind::Frame& f) {
      ips[n++] = f.ip();
      return n < 128;
    });
    list(ips, n);
    return 0;
  }
  auto bt = hesk::backtrace::Backtrace::force_capture();
  hesk::println<"{}">(bt);
  return 0;
}

}  // namespace

int entry() {
  namespace args = hesk::sys::pal::unix::args;
  return capture_point(args::raw_argc() > 1 && strcmp(reinterpret_cast<const char*>(args::raw_argv()[1]), "list") == 0);
}

HESK_MAIN(entry)
