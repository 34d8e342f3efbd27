// Hello world with the printing header alone.
#include "hesk/io/print.h"
#include "hesk/main.h"

int entry() {
  hesk::println<"hello, {}!">("world");
  return 0;
}

HESK_MAIN(entry)
