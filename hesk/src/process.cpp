// The public process types: capturing a child's output, the pidfd accessors and the Debug forms.
#include "hesk/process.h"

#include "hesk/src/path/debug_with.h"
#include "keel/fmt/format.h"
#include "keel/str/converts.h"

namespace hesk::process {

namespace {

// Both pipes at once (so neither can fill up while the other is read), or the only one.
Output capture(Child& child) {
  // Dropping the parent's end of stdin comes first: a child that reads until end of input would
  // otherwise never finish, and the reads below could wait forever.
  child.stdin = keel::None;
  ::alloc::Vec<u8> out, err;
  if (child.stdout && child.stderr) {
    io::Result<Unit> r = sys::pal::unix::pipe::read2(static_cast<ChildStdout&&>(*child.stdout).into_inner(), out,
                                                      static_cast<ChildStderr&&>(*child.stderr).into_inner(), err);
    // The pipes were moved into read2, so the emptied streams are cleared before unwrap can panic
    // on a read error.
    child.stdout = keel::None;
    child.stderr = keel::None;
    (void)static_cast<io::Result<Unit>&&>(r).unwrap();
  } else if (child.stdout) {
    (void)child.stdout->read_to_end(out).unwrap();
    child.stdout = keel::None;
  } else if (child.stderr) {
    (void)child.stderr->read_to_end(err).unwrap();
    child.stderr = keel::None;
  }
  // The zero status holds only until wait_with_output_impl overwrites it with the result of the
  // wait.
  return Output{ExitStatus::from_raw(0), static_cast<::alloc::Vec<u8>&&>(out), static_cast<::alloc::Vec<u8>&&>(err)};
}

}  // namespace

// Reads both streams to their end before waiting, because a child blocked on a full pipe would
// never exit. A read failure panics inside capture, while a failed wait comes back as an error and
// the captured bytes are dropped.
io::Result<Output> Child::wait_with_output_impl() && {
  Output o = capture(*this);
  auto s = HESK_TRY(handle_.wait());
  o.status = ExitStatus(s);
  return keel::Ok(static_cast<Output&&>(o));
}

io::Result<Child> Command::spawn() const {
  // The child is made from the result in place: moving the pair out first leaves g++ unsure
  // whether the process's fields were written (a false maybe-uninitialized in some builds).
  auto r = imp::process_inner::spawn(inner_, imp::process_common::Stdio::Kind::Inherit, true);
  if (r.is_err()) return keel::Err(static_cast<io::Error&&>(r.error()));
  auto& started = r.value();
  return keel::Ok(Child(static_cast<imp::process_inner::Process&&>(started.first),
                        static_cast<imp::process_common::StdioPipes&&>(started.second)));
}

// Passes MakePipe where spawn() passes Inherit, so that capture has pipes to read from. The child
// is consumed by the wait, and a failed start returns before any Child exists.
io::Result<Output> Command::output() const {
  auto started = HESK_TRY(imp::process_inner::spawn(inner_, imp::process_common::Stdio::Kind::MakePipe, false));
  Child child(static_cast<imp::process_inner::Process&&>(started.first),
              static_cast<imp::process_common::StdioPipes&&>(started.second));
  return static_cast<Child&&>(child).wait_with_output();
}

io::Result<ExitStatus> Command::status() const {
  Child child = HESK_TRY(spawn());
  return child.wait();
}

// These three overloads consume the stream and hand its descriptor to the Stdio, so one child's
// pipe can become a stream of another command.
Stdio Stdio::from(ChildStdin&& s) { return from(static_cast<ChildStdin&&>(s).into_owned_fd()); }
Stdio Stdio::from(ChildStdout&& s) { return from(static_cast<ChildStdout&&>(s).into_owned_fd()); }
Stdio Stdio::from(ChildStderr&& s) { return from(static_cast<ChildStderr&&>(s).into_owned_fd()); }

namespace {
const io::SimpleMessage NO_PIDFD{"No pidfd was created.", io::ErrorKind::Uncategorized};
}  // namespace

// The pointer refers to the pidfd held inside handle_, so it must not be used after this Child is
// destroyed or moved from, or after into_pidfd_impl has taken the pidfd out.
io::Result<const imp::process_inner::PidFd*> Child::pidfd_impl() const {
  if (!handle_.pidfd()) return keel::Err(io::Error::new_(NO_PIDFD.kind, NO_PIDFD.message));
  return keel::Ok(&*handle_.pidfd());
}

// Without a pidfd the whole Child travels back in the error with its streams still in place, so
// the caller can go on using it. On success only the pidfd survives, and the three streams are
// dropped here.
keel::Result<imp::process_inner::PidFd, Child> Child::into_pidfd_impl() && {
  if (!handle_.pidfd()) return keel::Err(static_cast<Child&&>(*this));
  imp::process_inner::PidFd fd = static_cast<imp::process_inner::PidFd&&>(*handle_.take_pidfd());
  stdin = keel::None;
  stdout = keel::None;
  stderr = keel::None;
  return keel::Ok(static_cast<imp::process_inner::PidFd&&>(fd));
}

keel::fmt::Result Child::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct("Child").field("stdin", stdin).field("stdout", stdout).field("stderr", stderr).finish_non_exhaustive();
}

keel::fmt::Result Output::fmt_debug(keel::fmt::Formatter& f) const {
  // The returned value refers to the vector instead of copying it, so it must be formatted while
  // this Output is alive, as happens below.
  auto stream = [](const ::alloc::Vec<u8>& bytes) {
    return ::hesk::detail::debug_with([&bytes](keel::fmt::Formatter& g) {
      // Bytes that are valid UTF-8 print as a string, so 104, 105 shows as "hi". A single invalid
      // byte anywhere turns the whole stream into a list of byte values.
      auto text = keel::str::from_utf8(bytes.as_slice());
      if (text.is_ok()) return keel::fmt::Debug<keel::Str>::fmt(text.value(), g);
      keel::fmt::DebugList l = g.debug_list();
      for (u8 b : bytes) l.entry(b);
      return l.finish();
    });
  };
  auto out = stream(stdout);
  auto err = stream(stderr);
  return f.debug_struct_field3_finish("Output", "status", keel::fmt::debug_value(status), "stdout",
                                      keel::fmt::debug_value(out), "stderr", keel::fmt::debug_value(err));
}

keel::fmt::Result ExitStatusError::fmt_display(keel::fmt::Formatter& f) const {
  return keel::fmt::write_to<"process exited unsuccessfully: {}">(f, into_status());
}

}  // namespace hesk::process

namespace hesk::io {
// Explicit instantiation: the body of default_write_all for ChildStdin is emitted in this object
// file, where other units can link to it.
template Result<Unit> default_write_all<process::ChildStdin>(process::ChildStdin&, keel::Bytes, keel::panic::Caller);
}  // namespace hesk::io
