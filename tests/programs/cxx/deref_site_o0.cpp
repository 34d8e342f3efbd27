// deref_site.h built without optimisation: the operators are calls of their own.
#include "deref_site.h"
