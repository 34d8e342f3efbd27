// The Debug form of BorrowedBuf.
#include "keel/io/borrowed_buf.h"

#include "keel/src/io/debug_fields.h"

namespace keel::io::borrowed_buf {

fmt::Result BorrowedBuf::fmt_debug(fmt::Formatter& f) const {
  using namespace debug_fields;
  const Field fields[3] = {{"init", &init_, &fmt_u64}, {"filled", &filled_, &fmt_u64}, {"capacity", &capacity_, &fmt_u64}};
  return write_struct(f, "BorrowedBuf", fields, 3);
}

}  // namespace keel::io::borrowed_buf
