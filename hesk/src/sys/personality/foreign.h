// Describing an exception of another runtime that reached a panic boundary.
#pragma once

struct _Unwind_Exception;

namespace hesk::sys::personality {
// Writes what is known about `object` to standard error: for a C++ exception its type and,
// for a std::exception, its what(), then how to convert it into a panic. Other objects give
// no text. Call before the object is deleted.
void report_foreign_exception(const _Unwind_Exception* object);
}  // namespace hesk::sys::personality
