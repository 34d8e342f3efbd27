// Symbol-table resolution in a program linked this way.
#include "backtrace/symtab_common.h"

HESK_MAIN(symtab_main)
