// Hello world on {fmt}'s core header: the peer of hello_print and hello_prelude.
#include <fmt/core.h>

int main() {
  fmt::print("hello, {}!\n", "world");
  return 0;
}
