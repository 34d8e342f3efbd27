// What the personality routine hands to the panic boundaries: the object caught by a catch(...)
// handler. (Whether it stopped a search is the raise's business: panic_unwind/internal/raise.h.)
#pragma once

namespace hesk::sys::personality {
// The exception object that entered the innermost catch(...) handler on this thread (read once
// at the start of the handler, before anything else can be caught).
void* take_caught_exception();
}  // namespace hesk::sys::personality
