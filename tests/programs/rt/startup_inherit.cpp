// Start-up with the SIGPIPE policy INHERIT.
#include "rt/startup_common.h"

HESK_MAIN_WITH_SIGPIPE(startup_test::run, ::hesk::rt::sigpipe::INHERIT)
