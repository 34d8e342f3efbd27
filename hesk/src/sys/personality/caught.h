// The hand-over from the library's catch(...) handlers to its panic boundaries.
#pragma once

namespace hesk::sys::personality {
// The exception object that entered the innermost catch(...) handler on this thread (read once
// at the start of the handler, before anything else can be caught).
void* take_caught_exception();
}  // namespace hesk::sys::personality
