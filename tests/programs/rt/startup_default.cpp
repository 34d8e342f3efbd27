// Start-up with the SIGPIPE policy DEFAULT.
#include "rt/startup_common.h"

HESK_MAIN_WITH_SIGPIPE(startup_test::run, ::hesk::rt::sigpipe::DEFAULT)
