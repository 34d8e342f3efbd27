// The Debug form of BorrowedBuf.
#include "keel/io/borrowed_buf.h"

#include "keel/fmt/builders.h"

namespace keel::io::borrowed_buf {

fmt::Result BorrowedBuf::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("BorrowedBuf").field("init", init_).field("filled", filled_).field("capacity", capacity_).finish();
}

}  // namespace keel::io::borrowed_buf
