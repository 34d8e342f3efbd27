// Start-up and cleanup steps that other subsystems supply.
#include "hesk/sys/rt_hooks.h"

#include "hesk/io/stdio.h"
#include "hesk/src/thread/main_thread.h"
#include "hesk/sys/pal/unix/stack_overflow.h"

namespace hesk::sys::rt_hooks {
void init_stack_overflow() { pal::unix::stack_overflow::imp::init(); }
void init_main_thread() { thread::main_thread::init(); }
void cleanup_stdout() { io::stdio::cleanup(); }
void cleanup_main_altstack() { pal::unix::stack_overflow::imp::cleanup(); }
}  // namespace hesk::sys::rt_hooks
