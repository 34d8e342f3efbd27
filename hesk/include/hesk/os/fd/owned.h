// OwnedFd (closes its descriptor when destroyed) and BorrowedFd (never closes), and AsFd.
#pragma once

#include <unistd.h>

#include <concepts>

#include "hesk/io/error.h"
#include "hesk/os/fd/raw.h"
#include "keel/fmt/format.h"
#include "keel/panic/location.h"
#include "keel/panicking.h"

namespace hesk::os::fd {

class OwnedFd;

namespace detail {
// "assertion failed: fd != u32::MAX as RawFd": a borrowed view of -1.
[[noreturn]] HESK_EXPORT HESK_COLD void borrow_minus_one(const keel::panic::Location& loc);
// The inequality assertion with -1 on both sides: taking ownership of -1.
[[noreturn]] HESK_EXPORT HESK_COLD void own_minus_one(const keel::panic::Location& loc);
// "use of a moved-from <type>": a call on an owner whose descriptor was moved away, stopped
// before descriptor -1 reaches the system.
[[noreturn]] HESK_EXPORT HESK_COLD void moved_from(keel::Str type, keel::panic::Caller loc);
// `inner` itself, or the panic above when its descriptor was moved away: the check every
// descriptor owner's calls go through.
template <class Inner>
HESK_ALWAYS_INLINE Inner& live(Inner& inner, keel::Str type, keel::panic::Caller loc) {
  if (HESK_UNLIKELY(inner.as_raw_fd() == -1)) moved_from(type, loc);
  return inner;
}
// The exported members of descriptor owners are inline forms that run the check above at the
// caller's location and then call a private out-of-line body. The body keeps the symbol the
// member was exported under, so the library's interface is unchanged:
//   io::Result<Metadata> metadata(Caller loc = HESK_CALLER) const { return checked(loc).metadata_impl(); }
//   HESK_EXPORT io::Result<Metadata> metadata_impl() const HESK_KEEP_SYMBOL("_ZNK4hesk2fs4File8metadataEv");
// The library's symbol check (tests/tools/check_keep_symbols.py) compiles the bodies once more
// under their own names, to see that each label is the member's name with the body's parameters.
#ifdef HESK_KEEP_SYMBOL_OWN_NAMES
#define HESK_KEEP_SYMBOL(mangled)
#else
#define HESK_KEEP_SYMBOL(mangled) __asm__(mangled)
#endif
// fcntl F_DUPFD_CLOEXEC with lowest number 3: the copy is close-on-exec and never 0, 1 or 2.
HESK_EXPORT io::Result<RawFd> duplicate(RawFd fd);
}  // namespace detail

// A descriptor that someone else owns; valid for as long as the owner keeps it open.
class BorrowedFd {
 public:
  // Panics "assertion failed: fd != u32::MAX as RawFd" when fd is -1.
  static BorrowedFd borrow_raw(RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    if (HESK_UNLIKELY(fd == -1)) detail::borrow_minus_one(loc);
    return BorrowedFd(fd);
  }

  constexpr RawFd as_raw_fd() const { return fd_; }
  constexpr BorrowedFd as_fd() const { return *this; }
  // A close-on-exec duplicate numbered 3 or higher.
  HESK_EXPORT io::Result<OwnedFd> try_clone_to_owned() const;

  // BorrowedFd { fd: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  constexpr explicit BorrowedFd(RawFd fd) : fd_(fd) {}
  RawFd fd_;
};

// The one owner of a descriptor; destruction closes it and ignores the result.
class OwnedFd {
 public:
  // Takes ownership without a system call; -1 fails the inequality assertion.
  static OwnedFd from_raw_fd(RawFd fd, const keel::panic::Location& loc = HESK_CALLER) {
    if (HESK_UNLIKELY(fd == -1)) detail::own_minus_one(loc);
    return OwnedFd(fd);
  }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = MOVED_FROM; }
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = MOVED_FROM;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  constexpr RawFd as_raw_fd() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  RawFd into_raw_fd() && {
    RawFd fd = fd_;
    fd_ = MOVED_FROM;
    return fd;
  }
  BorrowedFd as_fd(const keel::panic::Location& loc = HESK_CALLER) const { return BorrowedFd::borrow_raw(fd_, loc); }
  // A close-on-exec duplicate numbered 3 or higher.
  io::Result<OwnedFd> try_clone(const keel::panic::Location& loc = HESK_CALLER) const {
    return as_fd(loc).try_clone_to_owned();
  }

  // OwnedFd { fd: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // What a moved-from owner holds; it closes nothing.
  static constexpr RawFd MOVED_FROM = -1;
  constexpr explicit OwnedFd(RawFd fd) : fd_(fd) {}
  void reset() {
    if (fd_ != MOVED_FROM) (void)::close(fd_);
    fd_ = MOVED_FROM;
  }
  RawFd fd_;
};

// Types that can lend their descriptor as a BorrowedFd.
template <class T>
concept AsFd = requires(const T& t) {
  { t.as_fd() } -> std::same_as<BorrowedFd>;
};

}  // namespace hesk::os::fd
