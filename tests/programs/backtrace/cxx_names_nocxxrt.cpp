// C++ function names in a panic backtrace show in their C++ form in a program that does not
// load the C++ runtime: the library demangles them itself.
#include "hesk/main.h"
#include "keel/panicking.h"

namespace shop {

template <class T>
struct Cart {
  __attribute__((noinline)) static T checkout_total(T items) {
    if (items > 0) keel::panicking::panic("checkout failed");
    asm volatile("" ::: "memory");
    return items;
  }
};

__attribute__((noinline)) int checkout_total(int items) {
  int r = Cart<long>::checkout_total(items) + 1;
  asm volatile("" ::: "memory");
  return r;
}

}  // namespace shop

int entry() {
  shop::checkout_total(3);
  return 0;
}

HESK_MAIN(entry)
