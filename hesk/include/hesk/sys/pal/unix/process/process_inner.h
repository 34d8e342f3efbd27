// Spawning (the C library's spawn function, or fork and exec with an error channel), the
// running process with its optional pidfd, and the wait status with its text forms.
#pragma once

#include <sys/types.h>

#include "hesk/sys/pal/unix/process/process_common.h"
#include "keel/num/nonzero.h"

namespace hesk::sys::pal::unix::process::process_inner {

using keel::i32;
using keel::Option;
using keel::Unit;
using process_common::Command;
using process_common::Stdio;
using process_common::StdioPipes;

// A wait status in the C `wait` encoding.
class ExitStatus {
 public:
  constexpr explicit ExitStatus(i32 raw) : raw_(raw) {}
  constexpr i32 into_raw() const { return raw_; }
  constexpr bool success() const { return raw_ == 0; }
  constexpr bool exited() const { return (raw_ & 0x7F) == 0; }
  constexpr Option<i32> code() const { return exited() ? Option<i32>((raw_ >> 8) & 0xFF) : Option<i32>(); }
  constexpr Option<i32> signal() const {
    i32 s = raw_ & 0x7F;
    return s != 0 && s != 0x7F ? Option<i32>(s) : Option<i32>();
  }
  constexpr bool core_dumped() const { return signal().is_some() && (raw_ & 0x80) != 0; }
  constexpr Option<i32> stopped_signal() const {
    return (raw_ & 0xFF) == 0x7F ? Option<i32>((raw_ >> 8) & 0xFF) : Option<i32>();
  }
  constexpr bool continued() const { return raw_ == 0xFFFF; }
  // Success, or the error form of a non-zero status.
  inline keel::Result<Unit, class ExitStatusError> exit_ok() const;

  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)",
  // "stopped (not terminated) by signal: 19 (SIGSTOP)", "continued (WIFCONTINUED)",
  // "unrecognised wait status: N 0x..".
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // unix_wait_status(256)
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  constexpr bool operator==(const ExitStatus&) const = default;

 private:
  i32 raw_;
};

// A wait status known to be non-zero.
class ExitStatusError {
 public:
  constexpr explicit ExitStatusError(i32 raw) : raw_(raw) {}
  constexpr ExitStatus into_status() const { return ExitStatus(raw_); }
  // Absent when a signal ended the process; else the exit code, which must be non-zero.
  HESK_EXPORT Option<keel::num::NonZero<i32>> code_nonzero(const keel::panic::Location& loc = HESK_CALLER) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return into_status().fmt_debug(f); }
  constexpr bool operator==(const ExitStatusError&) const = default;

 private:
  i32 raw_;
};

inline keel::Result<Unit, ExitStatusError> ExitStatus::exit_ok() const {
  if (raw_ == 0) return keel::Ok();
  return keel::Err(ExitStatusError(raw_));
}

// " (SIGKILL)" for signals 1..31, "" otherwise.
HESK_EXPORT keel::Str signal_name_suffix(i32 signal);

// A process file descriptor: waits and signals that cannot reach a recycled pid.
class PidFd {
 public:
  explicit PidFd(fd::FileDesc fd) : fd_(static_cast<fd::FileDesc&&>(fd)) {}
  PidFd(PidFd&&) noexcept = default;
  PidFd& operator=(PidFd&&) noexcept = default;
  io::Result<Unit> kill(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).kill_impl(); }
  io::Result<ExitStatus> wait(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).wait_impl(); }
  io::Result<Option<ExitStatus>> try_wait(keel::panic::Caller loc = HESK_CALLER) const { return checked(loc).try_wait_impl(); }
  ::hesk::os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  const fd::FileDesc& as_inner() const { return fd_; }
  fd::FileDesc into_inner() && { return static_cast<fd::FileDesc&&>(fd_); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_tuple_field1_finish("PidFd", keel::fmt::debug_value(fd_)); }

 private:
  // Calls on a moved-from value panic instead of passing descriptor -1 to the system.
  const PidFd& checked(keel::panic::Caller loc) const {
    return (void)::hesk::os::fd::detail::live(fd_, "PidFd", loc), *this;
  }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<Unit> kill_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk3sys3pal4unix7process13process_inner5PidFd4killEv");
  HESK_EXPORT io::Result<ExitStatus> wait_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk3sys3pal4unix7process13process_inner5PidFd4waitEv");
  HESK_EXPORT io::Result<Option<ExitStatus>> try_wait_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk3sys3pal4unix7process13process_inner5PidFd8try_waitEv");
  fd::FileDesc fd_;
};

// The `wait` encoding of a waitid result; an unknown si_code is unreachable.
HESK_EXPORT i32 status_from_waitid(i32 code, i32 status);

// A started child: pid, the status once known, and its pidfd when one was requested and
// could be obtained.
class Process {
 public:
  Process(pid_t pid, Option<PidFd> pidfd) : pid_(pid), pidfd_(static_cast<Option<PidFd>&&>(pidfd)) {}
  // A moved-from process holds pid 0, which the front end refuses to signal or wait for.
  Process(Process&& o) noexcept
      : pid_(o.pid_), status_(static_cast<Option<i32>&&>(o.status_)), pidfd_(static_cast<Option<PidFd>&&>(o.pidfd_)) {
    o.pid_ = 0;
  }
  Process& operator=(Process&& o) noexcept {
    if (this != &o) {
      pid_ = o.pid_;
      status_ = static_cast<Option<i32>&&>(o.status_);
      pidfd_ = static_cast<Option<PidFd>&&>(o.pidfd_);
      o.pid_ = 0;
    }
    return *this;
  }
  pid_t id() const { return pid_; }
  // SIGKILL, through the pidfd when there is one; nothing once the status is known.
  HESK_EXPORT io::Result<Unit> kill();
  HESK_EXPORT io::Result<ExitStatus> wait();
  // Absent while the child runs; never blocks.
  HESK_EXPORT io::Result<Option<ExitStatus>> try_wait();
  const Option<PidFd>& pidfd() const { return pidfd_; }
  Option<PidFd> take_pidfd() { return pidfd_.take(); }

 private:
  pid_t pid_;
  Option<i32> status_;
  Option<PidFd> pidfd_;
};

// Starts the command; the parent's pipe ends come back with the process.
HESK_EXPORT io::Result<std::pair<Process, StdioPipes>> spawn(const Command& cmd, Stdio::Kind default_io,
                                                             bool needs_stdin);
// Replaces the current process; returns only with the reason it could not.
HESK_EXPORT io::Error exec(const Command& cmd, Stdio::Kind default_io);

// Which way spawn would start the command, before any pidfd consideration.
enum class SpawnPath : keel::u8 { SpawnFunction, ForkExec };
HESK_EXPORT SpawnPath spawn_path_for(const Command& cmd);

}  // namespace hesk::sys::pal::unix::process::process_inner
