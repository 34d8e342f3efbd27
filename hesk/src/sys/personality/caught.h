// What the personality routine hands to the rest of the library: the object caught by a
// catch(...) handler, and whether it stopped a search.
#pragma once

namespace hesk::sys::personality {
// The exception object that entered the innermost catch(...) handler on this thread (read once
// at the start of the handler, before anything else can be caught).
void* take_caught_exception();

// Whether the personality routine stopped a search phase on this thread since the last clear.
void clear_search_stopped();
bool search_stopped();
}  // namespace hesk::sys::personality
