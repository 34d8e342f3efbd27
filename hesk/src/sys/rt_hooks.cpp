// Start-up and cleanup steps whose subsystems have not been built yet do nothing here.
#include "hesk/sys/rt_hooks.h"

#include "hesk/io/stdio.h"

namespace hesk::sys::rt_hooks {
void init_stack_overflow() {}
void init_main_thread() {}
void cleanup_stdout() { io::stdio::cleanup(); }
void cleanup_main_altstack() {}
}  // namespace hesk::sys::rt_hooks
