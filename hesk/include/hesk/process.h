// hesk::process: running other programs (Command, Child), their exit statuses and captured
// output, and the exit code a program ends with.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "hesk/io/error.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/path.h"
#include "hesk/pipe.h"
#include "hesk/rt.h"
#include "hesk/sys/pal/unix/process/process_inner.h"
#include "keel/fmt/format.h"
#include "keel/iter.h"

namespace hesk::process {

using ffi::OsStr;
using keel::Bytes;
using keel::BytesMut;
using keel::i32;
using keel::Option;
using keel::u32;
using keel::u8;
using keel::Unit;
using keel::usize;
namespace imp = sys::pal::unix::process;

namespace detail {
// Anything that names bytes for a command: text, OS strings, paths.
struct OsArg {
  OsStr s;
  OsArg(OsStr v) : s(v) {}
  OsArg(const ffi::OsString& v) : s(v.as_os_str()) {}
  OsArg(path::Path p) : s(p.as_os_str()) {}
  OsArg(const path::PathBuf& p) : s(p.as_os_str()) {}
  template <keel::usize N>
  OsArg(const char (&literal)[N]) : s(literal) {}
  // C strings, C++ strings and views, String (what env::args() yields), Str, CowStr.
  template <keel::CharPointer P>
  OsArg(const P& v) : s(v) {}
  template <keel::TextLike S>
  OsArg(const S& v) : s(keel::text_of(v)) {}
};
}  // namespace detail

// How a finished (or stopped) child ended.
class ExitStatus {
 public:
  explicit constexpr ExitStatus(imp::process_inner::ExitStatus s) : inner_(s) {}
  static constexpr ExitStatus from_raw(i32 raw) { return ExitStatus(imp::process_inner::ExitStatus(raw)); }
  constexpr i32 into_raw() const { return inner_.into_raw(); }
  constexpr bool success() const { return inner_.success(); }
  // The exit code; absent when a signal ended (or stopped) the process.
  constexpr Option<i32> code() const { return inner_.code(); }
  constexpr Option<i32> signal() const { return inner_.signal(); }
  constexpr bool core_dumped() const { return inner_.core_dumped(); }
  constexpr Option<i32> stopped_signal() const { return inner_.stopped_signal(); }
  constexpr bool continued() const { return inner_.continued(); }
  inline keel::Result<Unit, class ExitStatusError> exit_ok() const;

  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return inner_.fmt_display(f); }
  // ExitStatus(unix_wait_status(256))
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("ExitStatus", keel::fmt::debug_value(inner_));
  }
  constexpr bool operator==(const ExitStatus&) const = default;

 private:
  imp::process_inner::ExitStatus inner_;
};

// A status that is not success.
class ExitStatusError {
 public:
  explicit constexpr ExitStatusError(imp::process_inner::ExitStatusError e) : inner_(e) {}
  // The non-zero exit code; absent when a signal ended the process.
  Option<i32> code(const keel::panic::Location& loc = HESK_CALLER) const {
    auto c = inner_.code_nonzero(loc);
    return c ? Option<i32>(c->get()) : Option<i32>();
  }
  Option<keel::num::NonZero<i32>> code_nonzero(const keel::panic::Location& loc = HESK_CALLER) const {
    return inner_.code_nonzero(loc);
  }
  constexpr ExitStatus into_status() const { return ExitStatus(inner_.into_status()); }
  // "process exited unsuccessfully: " + the status
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("ExitStatusError", keel::fmt::debug_value(inner_));
  }
  constexpr bool operator==(const ExitStatusError&) const = default;

 private:
  imp::process_inner::ExitStatusError inner_;
};

inline keel::Result<Unit, ExitStatusError> ExitStatus::exit_ok() const {
  auto r = inner_.exit_ok();
  if (r.is_ok()) return keel::Ok();
  return keel::Err(ExitStatusError(r.error()));
}

// The code a program ends with.
class ExitCode {
 public:
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  explicit constexpr ExitCode(u8 code) : inner_(code) {}
  static constexpr ExitCode from(u8 code) { return ExitCode(code); }
  constexpr i32 to_i32() const { return inner_.as_i32(); }
  // Ends the process with this code, as hesk::process::exit does.
  [[noreturn]] void exit_process() const { exit(inner_.as_i32() & 0xFF); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("ExitCode", keel::fmt::debug_value(inner_));
  }
  constexpr bool operator==(const ExitCode&) const = default;

 private:
  imp::process_common::ExitCode inner_;
};
inline constexpr ExitCode ExitCode::SUCCESS{0};
inline constexpr ExitCode ExitCode::FAILURE{1};

class ChildStdin;
class ChildStdout;
class ChildStderr;

// How a child's standard stream is set up: inherited, the null device, a new pipe, or a
// descriptor (which the command then owns).
class Stdio {
 public:
  static Stdio inherit() { return Stdio(imp::process_common::Stdio::inherit()); }
  static Stdio null() { return Stdio(imp::process_common::Stdio::null()); }
  static Stdio piped() { return Stdio(imp::process_common::Stdio::make_pipe()); }
  static Stdio from(os::fd::OwnedFd fd) { return Stdio(imp::process_common::Stdio::from_fd(static_cast<os::fd::OwnedFd&&>(fd))); }
  static Stdio from(pipe::PipeReader&& p) { return from(static_cast<pipe::PipeReader&&>(p).into_owned_fd()); }
  static Stdio from(pipe::PipeWriter&& p) { return from(static_cast<pipe::PipeWriter&&>(p).into_owned_fd()); }
  // The parent's end of another child's pipe, so that one child feeds the next.
  HESK_EXPORT static Stdio from(ChildStdin&& s);
  HESK_EXPORT static Stdio from(ChildStdout&& s);
  HESK_EXPORT static Stdio from(ChildStderr&& s);
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;
  imp::process_common::Stdio into_inner() && { return static_cast<imp::process_common::Stdio&&>(inner_); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Stdio").finish_non_exhaustive(); }

 private:
  explicit Stdio(imp::process_common::Stdio s) : inner_(static_cast<imp::process_common::Stdio&&>(s)) {}
  imp::process_common::Stdio inner_;
};

// The parent's end of a child's standard input.
class ChildStdin : public io::Write<ChildStdin> {
 public:
  explicit ChildStdin(sys::pal::unix::pipe::AnonPipe p) : inner_(static_cast<sys::pal::unix::pipe::AnonPipe&&>(p)) {}
  ChildStdin(ChildStdin&&) noexcept = default;
  ChildStdin& operator=(ChildStdin&&) noexcept = default;
  io::Result<usize> write(Bytes buf, keel::panic::Caller loc = HESK_CALLER) { return live(loc).write(buf); }
  io::Result<usize> write_vectored(keel::Slice<const io::IoSlice> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).write_vectored(bufs);
  }
  io::Result<Unit> flush() { return keel::Ok(); }
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::OwnedFd into_owned_fd() && { return static_cast<sys::pal::unix::pipe::AnonPipe&&>(inner_).into_fd().into_inner(); }
  sys::pal::unix::pipe::AnonPipe into_inner() && { return static_cast<sys::pal::unix::pipe::AnonPipe&&>(inner_); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("ChildStdin").finish_non_exhaustive(); }

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  sys::pal::unix::pipe::AnonPipe& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_,
                                       "ChildStdin", loc); }
  const sys::pal::unix::pipe::AnonPipe& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_,
                                             "ChildStdin", loc); }
  sys::pal::unix::pipe::AnonPipe inner_;
};

// The parent's end of a child's standard output or standard error.
template <class Tag>
class ChildOutput : public io::Read<ChildOutput<Tag>> {
 public:
  explicit ChildOutput(sys::pal::unix::pipe::AnonPipe p) : inner_(static_cast<sys::pal::unix::pipe::AnonPipe&&>(p)) {}
  ChildOutput(ChildOutput&&) noexcept = default;
  ChildOutput& operator=(ChildOutput&&) noexcept = default;
  io::Result<usize> read(BytesMut buf, keel::panic::Caller loc = HESK_CALLER) { return live(loc).read(buf); }
  io::Result<usize> read_vectored(keel::Slice<io::IoSliceMut> bufs, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_vectored(bufs);
  }
  io::Result<Unit> read_buf(keel::io::BorrowedCursor cursor, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_buf(cursor);
  }
  io::Result<usize> read_to_end(::alloc::Vec<u8>& buf, keel::panic::Caller loc = HESK_CALLER) {
    return live(loc).read_to_end(buf);
  }
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::OwnedFd into_owned_fd() && { return static_cast<sys::pal::unix::pipe::AnonPipe&&>(inner_).into_fd().into_inner(); }
  sys::pal::unix::pipe::AnonPipe into_inner() && { return static_cast<sys::pal::unix::pipe::AnonPipe&&>(inner_); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct(Tag::NAME).finish_non_exhaustive(); }

 private:
  // Calls on a moved-from value panic here instead of passing descriptor -1 to the system.
  sys::pal::unix::pipe::AnonPipe& live(keel::panic::Caller loc) { return ::hesk::os::fd::detail::live(inner_, Tag::NAME,
                                       loc); }
  const sys::pal::unix::pipe::AnonPipe& live(keel::panic::Caller loc) const { return ::hesk::os::fd::detail::live(inner_,
                                             Tag::NAME, loc); }
  sys::pal::unix::pipe::AnonPipe inner_;
};
namespace detail {
struct StdoutTag { static constexpr keel::Str NAME = "ChildStdout"; };
struct StderrTag { static constexpr keel::Str NAME = "ChildStderr"; };
}  // namespace detail
class ChildStdout : public ChildOutput<detail::StdoutTag> {
  using ChildOutput::ChildOutput;
};
class ChildStderr : public ChildOutput<detail::StderrTag> {
  using ChildOutput::ChildOutput;
};

// What a finished child wrote, and how it ended.
struct Output {
  ExitStatus status;
  ::alloc::Vec<u8> stdout;
  ::alloc::Vec<u8> stderr;
  // Output { status, stdout, stderr }: each stream as a quoted string when it is UTF-8,
  // otherwise as a list of byte values.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

// A running (or finished, not yet reaped) child. Destroying it neither waits nor kills; it
// closes the pipe ends and the pidfd.
class Child {
 public:
  Child(imp::process_inner::Process handle, imp::process_common::StdioPipes pipes);
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  Option<ChildStdin> stdin;
  Option<ChildStdout> stdout;
  Option<ChildStderr> stderr;

  u32 id(keel::panic::Caller loc = HESK_CALLER) const { return u32(live(loc).id()); }
  // SIGKILL; success without a signal once the status is known.
  io::Result<Unit> kill(keel::panic::Caller loc = HESK_CALLER) { return live(loc).kill(); }
  // Closes the child's standard input first, so that a child reading it can finish.
  io::Result<ExitStatus> wait(keel::panic::Caller loc = HESK_CALLER) {
    check_live(loc);
    stdin = keel::None;
    auto s = handle_.wait();
    if (s.is_err()) return keel::Err(static_cast<io::Error&&>(s.error()));
    return keel::Ok(ExitStatus(s.value()));
  }
  // Absent while the child runs; never blocks.
  io::Result<Option<ExitStatus>> try_wait(keel::panic::Caller loc = HESK_CALLER) {
    auto s = live(loc).try_wait();
    if (s.is_err()) return keel::Err(static_cast<io::Error&&>(s.error()));
    return keel::Ok(s.value() ? Option<ExitStatus>(ExitStatus(*s.value())) : Option<ExitStatus>());
  }
  // Reads both output pipes to their ends (without deadlock), then waits.
  io::Result<Output> wait_with_output(keel::panic::Caller loc = HESK_CALLER) && {
    check_live(loc);
    return static_cast<Child&&>(*this).wait_with_output_impl();
  }

  // The pidfd, when the command asked for one and the system could give it.
  io::Result<const imp::process_inner::PidFd*> pidfd(keel::panic::Caller loc = HESK_CALLER) const {
    check_live(loc);
    return pidfd_impl();
  }
  // Takes the pidfd out (closing the pipe ends), or gives the child back when it has none.
  keel::Result<imp::process_inner::PidFd, Child> into_pidfd(keel::panic::Caller loc = HESK_CALLER) && {
    check_live(loc);
    return static_cast<Child&&>(*this).into_pidfd_impl();
  }

  const imp::process_inner::Process& as_inner() const { return handle_; }
  // Child { stdin: None, stdout: Some(ChildStdout { .. }), stderr: None, .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // A moved-from child has no process: signalling or waiting for it panics here.
  void check_live(keel::panic::Caller loc) const {
    if (HESK_UNLIKELY(handle_.id() == 0)) ::hesk::os::fd::detail::moved_from("Child", loc);
  }
  imp::process_inner::Process& live(keel::panic::Caller loc) {
    check_live(loc);
    return handle_;
  }
  const imp::process_inner::Process& live(keel::panic::Caller loc) const {
    check_live(loc);
    return handle_;
  }
  // The out-of-line bodies, under the names the members are exported as (os/fd/owned.h).
  HESK_EXPORT io::Result<Output> wait_with_output_impl() &&
      HESK_KEEP_SYMBOL("_ZNO4hesk7process5Child16wait_with_outputEv");
  HESK_EXPORT io::Result<const imp::process_inner::PidFd*> pidfd_impl() const
      HESK_KEEP_SYMBOL("_ZNK4hesk7process5Child5pidfdEv");
  HESK_EXPORT keel::Result<imp::process_inner::PidFd, Child> into_pidfd_impl() &&
      HESK_KEEP_SYMBOL("_ZNO4hesk7process5Child10into_pidfdEv");
  imp::process_inner::Process handle_;
};

// A program to run, with its arguments, environment changes, working directory and
// streams. Reusable: spawning reads it without consuming it.
class Command {
 public:
  explicit Command(detail::OsArg program) : inner_(program.s) {}
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;

  Command& arg(detail::OsArg a) {
    inner_.arg(a.s);
    return *this;
  }
  Command& args(std::initializer_list<detail::OsArg> list) {
    for (const auto& a : list) inner_.arg(a.s);
    return *this;
  }
  template <class R>
    requires requires(const R& r) { r.begin(); r.end(); }
  Command& args(const R& range) {
    for (const auto& a : range) inner_.arg(detail::OsArg(a).s);
    return *this;
  }
  // The items of one of the library's iterators (`cmd.args(env::args())`).
  template <class It>
    requires keel::iter::NextIterator<std::remove_cvref_t<It>>
  Command& args(It&& it) {
    for (auto a = it.next(); a.is_some(); a = it.next()) inner_.arg(detail::OsArg(a.unwrap_unchecked()).s);
    return *this;
  }
  Command& env(detail::OsArg key, detail::OsArg value) {
    inner_.env_set(key.s, value.s);
    return *this;
  }
  Command& env_remove(detail::OsArg key) {
    inner_.env_remove(key.s);
    return *this;
  }
  // The child starts with an empty environment (plus what env() adds afterwards).
  Command& env_clear() {
    inner_.env_clear();
    return *this;
  }
  Command& current_dir(detail::OsArg dir) {
    inner_.cwd(dir.s);
    return *this;
  }
  Command& stdin(Stdio s) {
    inner_.stdin(static_cast<Stdio&&>(s).into_inner());
    return *this;
  }
  Command& stdout(Stdio s) {
    inner_.stdout(static_cast<Stdio&&>(s).into_inner());
    return *this;
  }
  Command& stderr(Stdio s) {
    inner_.stderr(static_cast<Stdio&&>(s).into_inner());
    return *this;
  }

  // Unix: credentials, process group, argument 0, callbacks before exec, exec in place.
  Command& uid(u32 id) {
    inner_.uid(id);
    return *this;
  }
  Command& gid(u32 id) {
    inner_.gid(id);
    return *this;
  }
  Command& groups(std::initializer_list<u32> ids) {
    inner_.groups(keel::Slice<const u32>(ids.begin(), ids.size()));
    return *this;
  }
  Command& process_group(i32 pgroup) {
    inner_.pgroup(pgroup);
    return *this;
  }
  Command& arg0(detail::OsArg a) {
    inner_.set_arg_0(a.s);
    return *this;
  }
  // `f` runs in the child after the streams, credentials, directory and process group are
  // set, right before exec; its error fails the spawn. It must not allocate or take locks
  // that another thread may have held at the fork.
  template <class F>
  Command& pre_exec(F&& f) {
    inner_.pre_exec(imp::process_common::PreExec::make(static_cast<F&&>(f)));
    return *this;
  }
  // Linux: ask for a pidfd of the child.
  Command& create_pidfd(bool v) {
    inner_.create_pidfd(v);
    return *this;
  }

  // Standard streams default to inherited.
  HESK_EXPORT io::Result<Child> spawn() const;
  // Standard output and error default to pipes, standard input to the null device.
  HESK_EXPORT io::Result<Output> output() const;
  // Runs the command with inherited streams and waits for it.
  HESK_EXPORT io::Result<ExitStatus> status() const;
  // Replaces this process with the command; returns only the reason it could not.
  io::Error exec() const { return imp::process_inner::exec(inner_, imp::process_common::Stdio::Kind::Inherit); }

  OsStr get_program() const { return inner_.get_program(); }
  // The arguments after argument 0.
  ::alloc::Vec<OsStr> get_args() const {
    ::alloc::Vec<OsStr> out;
    auto argv = inner_.get_argv();
    for (usize i = 1; i < argv.len; ++i) out.push(argv[i].as_os_str());
    return out;
  }
  // The changes in name order: a value, or absent for a removal.
  ::alloc::Vec<std::pair<OsStr, Option<OsStr>>> get_envs() const {
    ::alloc::Vec<std::pair<OsStr, Option<OsStr>>> out;
    for (const auto& c : inner_.env().changes())
      out.push({c.first.as_os_str(), c.second ? Option<OsStr>(c.second->as_os_str()) : Option<OsStr>()});
    return out;
  }
  Option<path::Path> get_current_dir() const {
    auto d = inner_.get_cwd();
    return d ? Option<path::Path>(path::Path(*d)) : Option<path::Path>();
  }

  const imp::process_common::Command& as_inner() const { return inner_; }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  imp::process_common::Command inner_;
};

inline Child::Child(imp::process_inner::Process handle, imp::process_common::StdioPipes pipes)
    : handle_(static_cast<imp::process_inner::Process&&>(handle)) {
  if (pipes.stdin) stdin = Option<ChildStdin>(ChildStdin(static_cast<sys::pal::unix::pipe::AnonPipe&&>(*pipes.stdin)));
  if (pipes.stdout) stdout = Option<ChildStdout>(ChildStdout(static_cast<sys::pal::unix::pipe::AnonPipe&&>(*pipes.stdout)));
  if (pipes.stderr) stderr = Option<ChildStderr>(ChildStderr(static_cast<sys::pal::unix::pipe::AnonPipe&&>(*pipes.stderr)));
}

}  // namespace hesk::process

// Writing a whole buffer to a ChildStdin is compiled once, in the library.
namespace hesk::io {
extern template HESK_EXPORT Result<Unit> default_write_all<process::ChildStdin>(process::ChildStdin&, keel::Bytes, keel::panic::Caller);
}  // namespace hesk::io
