// Descriptor ownership: the -1 checks, duplication and the Debug forms.
#include "hesk/os/fd/owned.h"

#include <fcntl.h>

#include "hesk/sys/pal/unix/cvt.h"
#include "keel/panicking.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/format.h"

namespace hesk::os::fd {

namespace detail {

// The message writes -1 as u32::MAX, which has the same 32 bits.
void borrow_minus_one(const keel::panic::Location& loc) {
  keel::panicking::panic("assertion failed: fd != u32::MAX as RawFd", loc);
}

void moved_from(keel::Str type, keel::panic::Caller loc) {
  keel::panicking::panic_fmt(keel::fmt::format_args<"use of a moved-from {}">(type), keel::panic::Location(loc));
}

// The check fails only for -1, so both sides of the "not equal" report are the same value and one
// operand serves twice. It is static because FormatArg is built from its address.
void own_minus_one(const keel::panic::Location& loc) {
  static constexpr RawFd MINUS_ONE = -1;
  auto operand = keel::fmt::FormatArg::from_value(&MINUS_ONE, &keel::fmt::erased_fmt<keel::fmt::Debug, RawFd>);
  keel::panicking::assert_failed_inner(keel::panicking::AssertKind::Ne, operand, operand, nullptr, loc);
}

// The copy gets close-on-exec in the same call, leaving no gap in which another thread's fork and
// exec could inherit it.
io::Result<RawFd> duplicate(RawFd fd) {
  // The lowest number 3 keeps a copy from ever landing on a standard descriptor.
  return sys::pal::unix::check_syscall(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace detail

// The new number is wrapped at once, so the OwnedFd is its sole owner; the borrowed descriptor
// stays open and unaffected.
io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const {
  RawFd fd = HESK_TRY(detail::duplicate(fd_));
  return keel::Ok(OwnedFd::from_raw_fd(fd));
}

keel::fmt::Result BorrowedFd::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("BorrowedFd", "fd", keel::fmt::debug_value(fd_));
}

keel::fmt::Result OwnedFd::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("OwnedFd", "fd", keel::fmt::debug_value(fd_));
}

}  // namespace hesk::os::fd
