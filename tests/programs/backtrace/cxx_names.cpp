// C++ function names in a panic backtrace show in their C++ form in a program that links the
// C++ runtime (cxx_names_nocxxrt is the same without it).
#include <cxxabi.h>

#include "hesk/main.h"
#include "keel/panicking.h"

namespace app {

template <class T>
struct Widget {
  __attribute__((noinline)) static void explode(T v) {
    if (v > 0) keel::panicking::panic("widget exploded");
    asm volatile("" ::: "memory");
  }
};

__attribute__((noinline)) void run(int n) {
  Widget<int>::explode(n);
  asm volatile("" ::: "memory");
}

}  // namespace app

// Keeps the C++ runtime among the program's libraries even when the linker drops unused ones.
void* volatile KEEP_CXX_RUNTIME = reinterpret_cast<void*>(&abi::__cxa_demangle);

int entry() {
  auto go = [](int n) __attribute__((noinline)) {
    app::run(n);
    asm volatile("" ::: "memory");
  };
  go(1);
  return 0;
}

HESK_MAIN(entry)
