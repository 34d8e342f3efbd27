// Start-up with a SIGPIPE policy byte that names no policy.
#include "rt/startup_common.h"

HESK_MAIN_WITH_SIGPIPE(startup_test::run, 7)
