// Hello world with the prelude.
#include "hesk/prelude.h"

int entry() {
  hesk::println<"hello, {}!">("world");
  return 0;
}

HESK_MAIN(entry)
