// Links against the installed library and runs through its start-up.
#include "hesk/main.h"

int entry() { return 42; }

HESK_MAIN(entry)
