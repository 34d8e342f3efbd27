// A small program's first backtrace through the public path, in a fresh process after main
// starts: Backtrace::force_capture and its Display, printed to standard output. With the
// argument "list" it prints instead, for the frames of the same capture point, each one's
// object and object-relative address ("OBJECT 0xADDRESS", one per line), so that another
// symbolizer can be given the same frames. bench_backtrace runs it.
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "backtrace/trace.h"
#include "hesk/backtrace.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"

namespace {

struct Lookup {
  uintptr_t ip;
  const char* name = nullptr;
  uintptr_t bias = 0;
};

// Prints the object and object-relative address of each return address.
void list(const uintptr_t* ips, int n) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = 0;
  for (int i = 0; i < n; ++i) {
    Lookup l{ips[i] - 1};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto* l = static_cast<Lookup*>(data);
          for (int k = 0; k < info->dlpi_phnum; ++k) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[k];
            uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
            if (ph.p_type == PT_LOAD && l->ip >= lo && l->ip < lo + ph.p_memsz) {
              l->name = info->dlpi_name;
              l->bias = info->dlpi_addr;
              return 1;
            }
          }
          return 0;
        },
        &l);
    if (!l.name) continue;
    printf("%s 0x%lx\n", l.name[0] ? l.name : exe, (unsigned long)(l.ip - l.bias));
  }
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
