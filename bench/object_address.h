// Code addresses in the form the symbolizer peers take: "OBJECT 0xADDRESS", the loaded object
// that holds the address and the address relative to that object's load bias.
#pragma once

#include <link.h>
#include <stdint.h>
#include <stdio.h>

namespace bench_object {

// Prints the line of `ip`, or nothing when no loaded object holds it. `exe` names the main
// program, which the loader lists without a name.
inline void print_object_address(uintptr_t ip, const char* exe) {
  struct Lookup {
    uintptr_t ip;
    const char* name;
    uintptr_t bias;
  } l{ip, nullptr, 0};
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
  if (l.name) printf("%s 0x%lx\n", l.name[0] ? l.name : exe, (unsigned long)(l.ip - l.bias));
}

}  // namespace bench_object
