// A small program whose own functions are symbolised in-process and compared with addr2line:
// prints the frames at each object-relative address given on the command line.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>

#include "backtrace/symbolize.h"

namespace dd {

// Volatile accesses cannot be folded away, so the functions below keep instructions with addresses
// to look up even after inlining.
volatile int sink;

template <class T>
struct Box {
  T value;
  __attribute__((always_inline)) inline T twice() const { return value * 2 + sink; }
};

// Forced inlining nests frames: an address in this body can belong to leaf, middle and outer at
// once.
__attribute__((always_inline)) inline int leaf(int x) {
  sink = x;
  return x + sink;
}

__attribute__((always_inline)) inline int middle(int x) {
  int a = leaf(x + 1);
  sink = a;
  return leaf(a) * 3;
}

__attribute__((noinline)) int outer(int x) {
  int r = middle(x);
  for (int i = 0; i < x; ++i) r += middle(i) + Box<int>{i}.twice();
  return r;
}

// Each N is a function of its own: tower<4> calls tower<3> and so on down to tower<0>, which ends
// the recursion.
template <int N>
__attribute__((noinline)) long tower(long x) {
  if constexpr (N == 0) {
    return x + sink;
  } else {
    return tower<N - 1>(x * 3 + leaf(N)) + Box<long>{x}.twice();
  }
}

struct Widget {
  int n;
  __attribute__((noinline)) int spin(int k);
  __attribute__((noinline)) static int make(int k) { return Widget{k}.spin(k + 1); }
};

int Widget::spin(int k) {
  int s = 0;
  for (int i = 0; i < k; ++i) s += middle(i ^ n);
  return s;
}

// A lambda's body and a local class's member: their entries sit inside the enclosing
// function's entry (inside the closure or class type), with calls inlined into them.
__attribute__((noinline)) int closures(int n) {
  auto each = [n](int k) __attribute__((noinline)) {
    int s = 0;
    for (int i = 0; i < k; ++i) s += middle(i ^ n);
    return s;
  };
  struct Local {
    __attribute__((noinline)) static int go(int v) { return leaf(v) * 3 + middle(v); }
  };
  return each(n) + Local::go(n);
}

}  // namespace dd

extern "C" __attribute__((noinline)) int dd_plain_c(int v) {
  return dd::outer(v) + int(dd::tower<4>(v)) + dd::Widget::make(v) + dd::closures(v);
}

namespace {
uintptr_t main_bias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uintptr_t*>(out) = info->dlpi_addr;
        // A non-zero return stops the walk after the first object, which is the main program.
        return 1;
      },
      &bias);
  return bias;
}
}  // namespace

int main(int argc, char** argv) {
  // Without addresses the functions really run; using the result in the exit status keeps it
  // needed.
  if (argc < 2) return dd_plain_c(argc) == 12345;
  uintptr_t bias = main_bias();
  for (int i = 1; i < argc; ++i) {
    // Base 16 accepts digits with or without 0x.
    uintptr_t rel = strtoull(argv[i], nullptr, 16);
    // The @ line opens the group of frames for one address; each frame then takes two lines,
    // function and file:line.
    printf("@%lx\n", (unsigned long)rel);
    // resolve() takes a return address and looks up the byte before it.
    hesk::backtrace_vo::symbolize::resolve(bias + rel + 1, [](const hesk::backtrace_vo::symbolize::Symbol& s) {
      if (s.kind != hesk::backtrace_vo::symbolize::Symbol::Kind::Frame) return;
      printf("%.*s\n", s.name ? int(s.name->len) : 2, s.name ? reinterpret_cast<const char*>(s.name->ptr) : "??");
      if (s.filename && s.lineno)
        printf("%.*s:%u\n", int(s.filename->len), reinterpret_cast<const char*>(s.filename->ptr), *s.lineno);
      else
        printf("??:0\n");
    });
  }
  return 0;
}
