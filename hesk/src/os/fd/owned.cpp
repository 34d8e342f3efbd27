// Descriptor ownership: the -1 checks, duplication and the Debug forms.
#include "hesk/os/fd/owned.h"

#include <fcntl.h>

#include "hesk/sys/pal/unix/cvt.h"
#include "keel/panicking.h"
#include "keel/src/io/debug_fields.h"

namespace hesk::os::fd {

namespace detail {

void borrow_minus_one(const keel::panic::Location& loc) {
  keel::panicking::panic("assertion failed: fd != u32::MAX as RawFd", loc);
}

void own_minus_one(const keel::panic::Location& loc) {
  // The two-line form of a failed inequality assertion with both operands -1.
  keel::panicking::panic("assertion `left != right` failed\n  left: -1\n right: -1", loc);
}

io::Result<RawFd> duplicate(RawFd fd) {
  // The lowest number 3 keeps a copy from ever landing on a standard descriptor.
  return sys::pal::unix::check_syscall(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace detail

io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const {
  RawFd fd = HESK_TRY(detail::duplicate(fd_));
  return keel::Ok(OwnedFd::from_raw_fd(fd));
}

keel::fmt::Result BorrowedFd::fmt_debug(keel::fmt::Formatter& f) const {
  using namespace keel::io::debug_fields;
  const Field field{"fd", &fd_, &fmt_i32};
  return write_struct(f, "BorrowedFd", &field, 1);
}

keel::fmt::Result OwnedFd::fmt_debug(keel::fmt::Formatter& f) const {
  using namespace keel::io::debug_fields;
  const Field field{"fd", &fd_, &fmt_i32};
  return write_struct(f, "OwnedFd", &field, 1);
}

}  // namespace hesk::os::fd
