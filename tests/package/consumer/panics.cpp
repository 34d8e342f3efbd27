// Panics, so that the report's backtrace runs through the installed library's own frames.
#include "hesk/main.h"
#include "hesk/panic.h"

int entry() { hesk::panic::panic<"through the library">(); }

HESK_MAIN(entry)
