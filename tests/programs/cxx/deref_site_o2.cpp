// deref_site.h built with optimisation: the operators are inlined into their callers.
#include "deref_site.h"
