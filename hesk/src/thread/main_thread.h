// Start-up's part in the thread module. Internal to the library.
#pragma once

namespace hesk::thread::main_thread {
// Gives the calling (main) thread its id, keeping one drawn before start-up, fills
// MAIN_THREAD_INFO and installs the main-thread handle. Aborts with "code running before
// main must not use thread::current" when a handle was already made.
void init();
}  // namespace hesk::thread::main_thread
