// Reads one symbol name per line and compares the library's Itanium C++ demangler with the C++
// runtime's __cxa_demangle. Prints every name on which they differ, every name only one of them
// accepts, and a summary line: "names N same S differ D rejected R accepted A".
#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <string>

#include "demangle/itanium.h"

namespace {

keel::fmt::Result append(void* self, const char* p, size_t n) {
  static_cast<std::string*>(self)->append(p, n);
  return keel::fmt::OK;
}

const keel::fmt::WriteVTable STRING_SINK{nullptr, sizeof(std::string), alignof(std::string), &append, nullptr, nullptr};

}  // namespace

int main() {
  long names = 0, same = 0, differ = 0, rejected = 0, accepted = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    ++names;
    int status = -1;
    char* theirs = abi::__cxa_demangle(line.c_str(), nullptr, nullptr, &status);
    std::string ours;
    bool ok = demangle::itanium::write_demangled(keel::fmt::Sink{&ours, &STRING_SINK},
                                                 keel::Str(line.data(), line.size()))
                  .is_some();
    if (status == 0 && theirs && ok) {
      if (ours == theirs) {
        ++same;
      } else {
        ++differ;
        printf("differ: %s\n  ours:   %s\n  theirs: %s\n", line.c_str(), ours.c_str(), theirs);
      }
    } else if (status == 0 && theirs) {
      ++rejected;
      printf("only __cxa_demangle accepts: %s\n  theirs: %s\n", line.c_str(), theirs);
    } else if (ok) {
      ++accepted;
      printf("only ours accepts: %s\n  ours:   %s\n", line.c_str(), ours.c_str());
    }
    free(theirs);
  }
  printf("names %ld same %ld differ %ld rejected %ld accepted %ld\n", names, same, differ, rejected, accepted);
  return differ || rejected ? 1 : 0;
}
