// The start-up and cleanup steps that other subsystems supply (stack-overflow detection, the
// main thread's identity, the standard output flush). Internal to the library.
#pragma once

namespace hesk::sys::rt_hooks {

// Page size, the main thread's guard range and the SIGSEGV/SIGBUS handler.
void init_stack_overflow();
// The main thread's id and current-thread handle.
void init_main_thread();
// Flushes standard output and makes it unbuffered.
void cleanup_stdout();
// Releases the main thread's alternate signal stack.
void cleanup_main_altstack();

}  // namespace hesk::sys::rt_hooks
