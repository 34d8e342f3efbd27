// deref_site.h without debug information or symbol table: the operator's own line is reported.
#include "deref_site.h"
