// expect: pass an rvalue: std::move(...)
#include "alloc/string.h"
#include "keel/result.h"
keel::Result<alloc::String, int> next_line();
keel::Result<keel::usize, int> length() {
  keel::Result<alloc::String, int> line = next_line();
  // `line` is a named variable and so an lvalue, which the macro rejects at compile time.
  HESK_TRY_LET(alloc::String t, line);
  return keel::Ok(t.len());
}
