// Resolves the program's own functions through the loaded objects' symbol tables.
#pragma once

#include <stdio.h>
#include <string.h>

#include "backtrace/symbolize.h"
#include "hesk/main.h"

// Prints the names that resolve reports for an address inside symtab_probe and for one outside the
// program's code, then whether the first collected library has a name. The probe stays a real,
// exported function, so it has an address and a symbol to find.
extern "C" __attribute__((noinline, used, visibility("default"))) int symtab_probe(int x) {
  asm volatile("" ::: "memory");
  return x + 1;
}

inline void print_names(const char* label, uintptr_t addr) {
  printf("%s:", label);
  hesk::backtrace_vo::symbolize::resolve(addr, [](const hesk::backtrace_vo::symbolize::Symbol& s) {
    if (s.name) printf(" %.*s", int(s.name->len), reinterpret_cast<const char*>(s.name->ptr));
  });
  printf("\n");
}

inline int symtab_main() {
  // Four bytes past the entry, the address matches only if the lookup goes by the symbol's range,
  // not its start.
  print_names("probe", reinterpret_cast<uintptr_t>(&symtab_probe) + 4);
  print_names("nowhere", 64);
  auto libs = hesk::backtrace_vo::symbolize::debuginfo::collect_libraries();
  printf("main named: %s\n", libs.len() > 0 && libs[0].name.len() > 0 ? "yes" : "no");
  return 0;
}
