// The command model: building a command's C strings, the environment capture, the
// standard-stream setup, and the Debug forms.
#include "hesk/sys/pal/unix/process/process_common.h"

#include <fcntl.h>
#include <string.h>

#include "hesk/src/path/debug_with.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "keel/fmt/format.h"
#include "keel/slice/memchr.h"

namespace hesk::sys::pal::unix::process::process_common {

using ::hesk::detail::debug_with;

namespace {
// Returns a formatting failure from the enclosing Debug function.
#define HESK_TRY_FMT(expr)                       \
  do {                                           \
    if ((expr).is_err()) return keel::fmt::ERR;  \
  } while (0)

// What a string holding a NUL byte is stored as; spawning then fails before using it.
constexpr keel::Str NUL_PLACEHOLDER = "<string-with-nul>";
}  // namespace

// Copies the bytes and adds the terminating zero, so empty input still yields a valid, empty C
// string. A zero inside the input is not looked for here, and C callees would stop reading at it;
// os2c and capture_env test for one before they call this.
CStringBuf CStringBuf::from_bytes(keel::Bytes bytes) {
  auto v = ::alloc::Vec<u8>::with_capacity(bytes.len + 1);
  v.extend_from_slice(bytes);
  v.push(0);
  return CStringBuf(static_cast<::alloc::Vec<u8>&&>(v));
}

// The leading slash is tested first: "/bin/ls" is Absolute, "bin/ls" and "./ls" are Relative, "ls"
// and the empty name are PathLookup. A PathLookup program combined with a changed PATH makes the
// spawn code take the fork path.
ProgramKind program_kind_of(keel::Bytes program) {
  if (program.len > 0 && program.ptr[0] == '/') return ProgramKind::Absolute;
  if (keel::slice::memchr::memchr('/', program)) return ProgramKind::Relative;
  return ProgramKind::PathLookup;
}

// ---- Streams ----

io::Result<std::pair<ChildStdio, Option<AnonPipe>>> Stdio::to_child_stdio(bool readable) const {
  using Out = std::pair<ChildStdio, Option<AnonPipe>>;
  switch (kind_) {
    case Kind::Inherit: return keel::Ok(Out(ChildStdio::inherit(), keel::None));
    case Kind::Null: {
      // readable is the child's view: true for its stdin, false for stdout and stderr.
      // Close-on-exec drops this number at exec, while the dup2 copy on 0, 1 or 2 does not inherit
      // the flag and stays open.
      int flags = (readable ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
      int fd = HESK_TRY(check_syscall_retry([flags] { return ::open("/dev/null", flags, 0666); }));
      return keel::Ok(Out(ChildStdio::owned(FileDesc::from_raw_fd(fd)), keel::None));
    }
    case Kind::MakePipe: {
      auto ends = HESK_TRY(pipe::anon_pipe());
      // anon_pipe returns the read end first. For stdin the child gets that end and the parent the
      // write end; for stdout and stderr it is the other way round.
      AnonPipe& theirs = readable ? ends.first : ends.second;
      AnonPipe& ours = readable ? ends.second : ends.first;
      return keel::Ok(Out(ChildStdio::owned(static_cast<AnonPipe&&>(theirs).into_fd()),
                          Option<AnonPipe>(static_cast<AnonPipe&&>(ours))));
    }
    case Kind::Fd:
      // Numbers above 2 cannot be hit by the dup2 calls onto 0, 1 and 2, so they are passed on
      // without a copy. With stdin from 5 and stdout from 0, an uncopied 0 would already be
      // replaced by 5 when stdout is installed.
      if (raw_ > 2) return keel::Ok(Out(ChildStdio::explicit_fd(raw_), keel::None));
      [[fallthrough]];
    case Kind::StaticFd: {
      // A copy numbered 3 or higher, so that installing the child's 0, 1 and 2 in turn can
      // never overwrite a source that is itself one of them.
      ::hesk::os::fd::RawFd copy = HESK_TRY(::hesk::os::fd::detail::duplicate(raw_));
      return keel::Ok(Out(ChildStdio::owned(FileDesc::from_raw_fd(copy)), keel::None));
    }
  }
  __builtin_unreachable();
}

keel::fmt::Result Stdio::fmt_debug(keel::fmt::Formatter& f) const {
  switch (kind_) {
    case Kind::Inherit: return f.write_str("Inherit");
    case Kind::Null: return f.write_str("Null");
    case Kind::MakePipe: return f.write_str("MakePipe");
    case Kind::Fd: return f.debug_tuple_field1_finish("Fd", keel::fmt::debug_value(*owned_));
    case Kind::StaticFd: {
      ::hesk::os::fd::BorrowedFd b = ::hesk::os::fd::BorrowedFd::borrow_raw(raw_);
      return f.debug_tuple_field1_finish("StaticFd", keel::fmt::debug_value(b));
    }
  }
  __builtin_unreachable();
}

// ---- The command ----

CStringBuf Command::os2c(OsStr s) {
  // Callers such as arg and cwd return nothing, so the failure is kept in saw_nul_, which a later
  // valid string does not clear; spawn and exec report it.
  if (keel::slice::memchr::memchr(0, s.bytes)) {
    saw_nul_ = true;
    return CStringBuf::from_bytes(NUL_PLACEHOLDER.as_bytes());
  }
  return CStringBuf::from_bytes(s.bytes);
}

// program_ starts empty and gets its value in the body, where os2c can set saw_nul_ with every
// member already initialised. The kind is judged from the caller's bytes, not from the
// placeholder.
Command::Command(OsStr program)
    : program_(CStringBuf::from_bytes(keel::Bytes())), program_kind_(program_kind_of(program.bytes)) {
  program_ = os2c(program);
  // The first argument is a separate copy, so set_arg_0 can change what the program sees as its
  // name without changing which file is run.
  args_.push(CStringBuf::from_bytes(program_.to_bytes()));
  argv_.push(args_[0].as_ptr());
  argv_.push(nullptr);
}

Command::~Command() = default;

void Command::arg(OsStr a) {
  args_.push(os2c(a));
  // argv_ holds one pointer per entry of args_, then a null. The new pointer takes the place of
  // that null and another is added: {"ls", null} becomes {"ls", "-l", null}. Pointers stored
  // earlier are not refreshed, so growth of args_ must leave the string bytes where they are.
  argv_.back() = args_.back().as_ptr();
  argv_.push(nullptr);
}

void Command::set_arg_0(OsStr a) {
  args_[0] = os2c(a);
  // The assignment above replaces the string that argv_[0] pointed to, so the pointer has to be
  // taken again.
  argv_[0] = args_[0].as_ptr();
}

void Command::cwd(OsStr dir) { cwd_ = Option<CStringBuf>(os2c(dir)); }

Option<CStringArray> Command::capture_env(bool& saw_nul) const {
  Option<CommandEnv::Vars> vars = env_.capture_if_changed();
  // None means the child uses the current environ, whereas an empty array gives it an empty
  // environment.
  if (!vars) return keel::None;
  CStringArray out;
  for (const auto& kv : *vars) {
    keel::Bytes k = kv.first.as_bytes(), v = kv.second.as_bytes();
    if (keel::slice::memchr::memchr(0, k) || keel::slice::memchr::memchr(0, v)) {
      // The flag is only ever raised, so callers can pass in the command's own saw_nul value. The
      // entry is skipped, but spawn and exec give up on the flag before they use the shortened
      // array.
      saw_nul = true;
      continue;
    }
    // Room for the key, '=' and the value: PATH and /bin need 4 + 4 + 1 = 9 bytes. The terminator
    // is added by from_bytes in its own copy.
    auto s = ::alloc::Vec<u8>::with_capacity(k.len + v.len + 1);
    s.extend_from_slice(k);
    s.push('=');
    s.extend_from_slice(v);
    out.push(CStringBuf::from_bytes(s.as_slice()));
  }
  return Option<CStringArray>(static_cast<CStringArray&&>(out));
}

io::Result<std::pair<StdioPipes, ChildPipes>> Command::setup_io(Stdio::Kind default_io, bool needs_stdin) const {
  Stdio dflt = Stdio::of_kind(default_io);
  Stdio null = Stdio::null();
  // An explicit setting wins. Otherwise stdin follows the default only if needs_stdin is true, and
  // is /dev/null if not; stdout and stderr take the default in both cases.
  const Stdio* in = stdin_ ? &*stdin_ : needs_stdin ? &dflt : &null;
  const Stdio* out = stdout_ ? &*stdout_ : &dflt;
  const Stdio* err = stderr_ ? &*stderr_ : &dflt;
  // Each step owns what it created; an early return closes the earlier ones.
  auto i = in->to_child_stdio(true);
  if (i.is_err()) return keel::Err(static_cast<io::Error&&>(i.error()));
  auto o = out->to_child_stdio(false);
  if (o.is_err()) return keel::Err(static_cast<io::Error&&>(o.error()));
  auto e = err->to_child_stdio(false);
  if (e.is_err()) return keel::Err(static_cast<io::Error&&>(e.error()));
  // The first half holds the parent's pipe ends, present only for MakePipe streams; the second
  // holds the child's side, which must live until the child has been started.
  return keel::Ok(std::pair<StdioPipes, ChildPipes>(
      StdioPipes{static_cast<Option<AnonPipe>&&>(i.value().second), static_cast<Option<AnonPipe>&&>(o.value().second),
                 static_cast<Option<AnonPipe>&&>(e.value().second)},
      ChildPipes{static_cast<ChildStdio&&>(i.value().first), static_cast<ChildStdio&&>(o.value().first),
                 static_cast<ChildStdio&&>(e.value().first)}));
}

keel::fmt::Result Command::fmt_debug(keel::fmt::Formatter& f) const {
  auto argv_list = debug_with([this](keel::fmt::Formatter& g) {
    keel::fmt::DebugList l = g.debug_list();
    for (const CStringBuf& a : args_) l.entry(a.as_os_str());
    return l.finish();
  });
  // The alternate form is a struct that leaves out optional settings nobody made. The plain form
  // resembles a shell line, such as cd "/tmp" && env -u FOO BAR="1" "ls" "-l".
  if (f.alternate()) {
    keel::fmt::DebugStruct s = f.debug_struct("Command");
    s.field("program", program_.as_os_str()).field("args", argv_list);
    if (!env_.is_unchanged()) s.field("env", env_);
    if (cwd_) s.field("cwd", cwd_->as_os_str());
    if (uid_) s.field("uid", *uid_);
    if (gid_) s.field("gid", *gid_);
    if (groups_) {
      auto groups = debug_with([this](keel::fmt::Formatter& g) {
        keel::fmt::DebugList l = g.debug_list();
        for (u32 id : *groups_) l.entry(id);
        return l.finish();
      });
      s.field("groups", groups);
    }
    if (stdin_) s.field("stdin", *stdin_);
    if (stdout_) s.field("stdout", *stdout_);
    if (stderr_) s.field("stderr", *stderr_);
    if (pgroup_) s.field("pgroup", *pgroup_);
    s.field("create_pidfd", create_pidfd_);
    return s.finish();
  }
  if (cwd_) HESK_TRY_FMT(keel::fmt::write_to<"cd {:?} && ">(f, cwd_->as_os_str()));
  auto set_vars = [&]() -> keel::fmt::Result {
    for (const auto& change : env_.changes())
      if (change.second)
        HESK_TRY_FMT(keel::fmt::write_to<"{}={:?} ">(f, change.first.as_os_str().display(), change.second->as_os_str()));
    return keel::fmt::OK;
  };
  // With a cleared environment, single removals are not listed, since nothing is inherited that
  // they could remove.
  if (env_.does_clear()) {
    HESK_TRY_FMT(f.write_str("env -i "));
  } else {
    bool first = true;
    for (const auto& change : env_.changes()) {
      // A change with a value is an assignment, printed later by set_vars; one without is a
      // removal. The word env appears once, before the first removal, and not at all if there is
      // none.
      if (change.second) continue;
      if (first) HESK_TRY_FMT(f.write_str("env "));
      first = false;
      HESK_TRY_FMT(keel::fmt::write_to<"-u {} ">(f, change.first.as_os_str().display()));
    }
  }
  HESK_TRY_FMT(set_vars());
  // The program is shown in brackets only when set_arg_0 made the two differ, as in
  // ["/bin/busybox"] "sh".
  if (!(args_[0].as_os_str() == program_.as_os_str()))
    HESK_TRY_FMT(keel::fmt::write_to<"[{:?}] ">(f, program_.as_os_str()));
  HESK_TRY_FMT(keel::fmt::write_to<"{:?}">(f, args_[0].as_os_str()));
  for (usize i = 1; i < args_.len(); ++i) HESK_TRY_FMT(keel::fmt::write_to<" {:?}">(f, args_[i].as_os_str()));
  return keel::fmt::OK;
}

keel::fmt::Result ExitCode::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("unix_exit_status", keel::fmt::debug_value(code_));
}

}  // namespace hesk::sys::pal::unix::process::process_common
