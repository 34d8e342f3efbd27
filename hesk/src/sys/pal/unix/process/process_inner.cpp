// Spawning and waiting: the C library's spawn function where it can do what the command
// asks, fork and exec with a close-on-exec error channel otherwise; pidfds; wait statuses.
#include "hesk/sys/pal/unix/process/process_inner.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hesk/panic_count.h"
#include "hesk/rt.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "hesk/sys/pal/unix/os.h"
#include "keel/fmt/format.h"
#include "keel/panic/assert_failed.h"

extern "C" {
// Read directly by the launch code when a command leaves its environment unchanged. The launch
// paths hold os::env_read_lock around that use.
extern char** environ;
// Newer C library functions, resolved at run time: null where the C library lacks them.
int pidfd_spawnp(int* pidfd, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) __attribute__((weak));
// As a weak symbol it may have a null address and must be tested before a call. The probe in
// try_spawn_function does this, and PIDFD_SPAWNP records that the calls can be made.
pid_t pidfd_getpid(int pidfd) __attribute__((weak));
}
#pragma weak posix_spawn_file_actions_addchdir_np

namespace hesk::sys::pal::unix {
// While this is false, both launch paths put SIGPIPE back to its default action for the new
// program, since an ignored signal would stay ignored across exec.
extern bool ON_BROKEN_PIPE_FLAG_USED;
}

namespace hesk::sys::pal::unix::process::process_inner {

using fd::FileDesc;
using keel::u32;
using keel::u8;
using keel::usize;
using ::hesk::os::fd::RawFd;
using ffi::OsStr;
using process_common::ChildPipes;
using process_common::CStringArray;
using process_common::ProgramKind;

namespace {

// Pidfd support, probed once (racy writes have the same outcome): spawn with pidfd_spawnp,
// take the pidfd through the fork path, or no pidfds at all.
enum : u8 { PIDFD_UNPROBED = 0, PIDFD_SPAWNP = 1, PIDFD_FORK = 2, PIDFD_UNAVAILABLE = 3 };
u8 PIDFD_SUPPORTED = PIDFD_UNPROBED;

// Relaxed order is enough: the byte publishes no other data, and threads that probe at the same
// time at worst repeat the work.
u8 pidfd_state() { return __atomic_load_n(&PIDFD_SUPPORTED, __ATOMIC_RELAXED); }
void set_pidfd_state(u8 s) { __atomic_store_n(&PIDFD_SUPPORTED, s, __ATOMIC_RELAXED); }

int sys_pidfd_open(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// The exec-failure message: the error number big-endian, then this tag.
constexpr u8 NOEX[4] = {'N', 'O', 'E', 'X'};
// Four bytes of error number and four of tag. The parent treats another non-zero length as a
// broken message.
constexpr usize EXEC_ERROR_LEN = 8;

// ---- Program search ----

// The value of PATH in an environment array, or null.
const char* path_of(char* const* envp) {
  // An absent array and an array without PATH give the same null. If PATH occurs twice, the first
  // entry wins.
  if (!envp) return nullptr;
  for (; *envp; ++envp)
    if (strncmp(*envp, "PATH=", 5) == 0) return *envp + 5;
  return nullptr;
}

// What a PATH search uses when the environment has no PATH.
constexpr const char* DEFAULT_PATH = "/bin:/usr/bin";

// execve of the program, searching PATH when it has no '/'. A file the kernel cannot execute
// is an error, never a script for the shell. Returns the errno of the failure. Allocates
// nothing, so it is safe between fork and exec.
int exec_program(const char* program, char* const* argv, char* const* envp) {
  if (program[0] == '\0') return ENOENT;
  if (strchr(program, '/')) {
    ::execve(program, argv, envp);
    // execve returns only when it fails, so errno is meaningful here without a test.
    return errno;
  }
  // The search uses the PATH of the environment the new program will get, which may differ from
  // the one this process runs with.
  const char* path = path_of(envp);
  if (!path) path = DEFAULT_PATH;
  usize name_len = strlen(program);
  // NAME_MAX leaves out the terminator, so with 255 a name of 255 bytes passes and one of 256 is
  // refused before the search begins.
  if (name_len >= NAME_MAX + 1) return ENAMETOOLONG;
  // On the stack, because heap allocation after fork can hang on a lock that another thread held
  // at the time of the fork.
  char candidate[PATH_MAX];
  bool saw_eacces = false;
  int last = ENOENT;
  for (const char* p = path;; ) {
    const char* end = strchrnul(p, ':');
    usize dir_len = usize(end - p);
    // An empty piece is the working directory.
    if (dir_len == 0) {
      // This also covers a leading, doubled or trailing ':' and an empty PATH. "/a::/b" tries
      // "/a", then ".", then "/b".
      candidate[0] = '.';
      dir_len = 1;
    } else if (dir_len + 1 + name_len < sizeof candidate) {
      memcpy(candidate, p, dir_len);
    } else {
      // The piece is too long for the buffer once '/', the name and the terminator are added.
      // Length 0 marks it as skipped, and the search moves on.
      dir_len = 0;
    }
    if (dir_len) {
      candidate[dir_len] = '/';
      // Copies the terminator along with the name. For "/bin" and "ls", '/' goes to index 4 and
      // "ls" to index 5.
      memcpy(candidate + dir_len + 1, program, name_len + 1);
      ::execve(candidate, argv, envp);
      int e = errno;
      switch (e) {
        // A refusal is remembered apart from last, so that a later "not found" in another
        // directory does not hide it. The search still goes on, since a later directory may hold a
        // file that can be run.
        case EACCES: saw_eacces = true; [[fallthrough]];
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT: last = e; break;
        // Errors outside the list, such as an argument list that is too long, would not be cured
        // by another directory, so the search stops.
        default: return e;
      }
    }
    if (*end == '\0') break;
    p = end + 1;
  }
  return saw_eacces ? EACCES : last;
}

// ---- The child's side ----

io::Result<Unit> retry_dup2(RawFd from, int to) {
  HESK_TRY(check_syscall_retry([=] { return ::dup2(from, to); }));
  return keel::Ok();
}

// The set-up in the process that is about to become the program; returns only on failure.
io::Error do_exec(const Command& cmd, const ChildPipes& pipes, const Option<CStringArray>& envp) {
  // Runs the set-up in a fixed order and stops at the first failure. In a forked child such a
  // failure travels to the parent; when called from exec, steps already taken stay in force in the
  // calling process.
  auto step = [&]() -> io::Result<Unit> {
    // A stream without a descriptor is inherited, so 0, 1 or 2 is left as it is.
    if (Option<RawFd> fd = pipes.stdin.fd()) HESK_TRY(retry_dup2(*fd, 0));
    if (Option<RawFd> fd = pipes.stdout.fd()) HESK_TRY(retry_dup2(*fd, 1));
    if (Option<RawFd> fd = pipes.stderr.fd()) HESK_TRY(retry_dup2(*fd, 2));
    const auto& groups = cmd.get_groups();
    // Groups and group id are set before the user id, because giving up root with setuid also
    // takes away the right to change them.
    if (groups) HESK_TRY(check_syscall(::setgroups(groups->len(), reinterpret_cast<const gid_t*>(groups->data()))));
    if (cmd.get_gid()) HESK_TRY(check_syscall(::setgid(gid_t(*cmd.get_gid()))));
    if (cmd.get_uid()) {
      // Supplementary groups of the old identity must not survive the change of user;
      // lacking the right to drop them is not an error.
      if (!groups && ::setgroups(0, nullptr) != 0 && errno != EPERM) return keel::Err(io::Error::last_os_error());
      HESK_TRY(check_syscall(::setuid(uid_t(*cmd.get_uid()))));
    }
    // The directory is entered after the identity change, so access to it is checked as the new
    // user. The cast relies on the terminator that os2c put behind the bytes.
    if (Option<OsStr> dir = cmd.get_cwd())
      if (::chdir(reinterpret_cast<const char*>(dir->bytes.ptr)) != 0) return keel::Err(io::Error::last_os_error());
    if (cmd.get_pgroup()) HESK_TRY(check_syscall(::setpgid(0, *cmd.get_pgroup())));
    if (!ON_BROKEN_PIPE_FLAG_USED && ::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return keel::Err(io::Error::last_os_error());
    // Callbacks run last, so they see the final streams, identity and directory. The first one to
    // fail prevents the exec.
    for (const auto& callback : cmd.get_closures()) HESK_TRY(callback());
    return keel::Ok();
  };
  io::Result<Unit> r = step();
  if (r.is_err()) return static_cast<io::Error&&>(r.error());
  // Without a captured array the program gets the environment as it stands now, including changes
  // made by a callback.
  char* const* env = envp ? envp->as_ptr() : environ;
  return io::Error::from_raw_os_error(exec_program(reinterpret_cast<const char*>(cmd.get_program().bytes.ptr),
                                                   cmd.argv_ptr(), env));
}

// Sends the child's own pidfd (or nothing, when it cannot have one) over the channel.
void send_pidfd(RawFd sock) {
  int pidfd = sys_pidfd_open(::getpid());
  alignas(struct cmsghdr) u8 control[24] = {};
  static_assert(sizeof control >= CMSG_SPACE(sizeof(int)));
  // The message carries no ordinary bytes; the descriptor travels in the control part alone.
  struct iovec iov = {nullptr, 0};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Without a pidfd the empty message is still sent, because the parent waits for exactly one
  // message before it reads the exec result.
  if (pidfd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int));
    struct cmsghdr* h = CMSG_FIRSTHDR(&msg);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(h), &pidfd, sizeof(int));
  }
  io::Result<ssize_t> sent = check_syscall_retry([&] { return ::sendmsg(sock, &msg, 0); });
  // Zero is the expected count here, as there was no data to send. After another result the parent
  // could not stay in step, so the child aborts.
  if (sent.is_err() || sent.value() != 0)
    rt::rtabort_fmt(keel::fmt::format_args<"failed to communicate with parent process. {:?}">(sent));
}

// The pidfd the child sent, or -1.
RawFd recv_pidfd(RawFd sock) {
  alignas(struct cmsghdr) u8 control[24] = {};
  struct iovec iov = {nullptr, 0};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // The received descriptor is marked close-on-exec at once, so a program started by another
  // thread does not inherit it.
  io::Result<ssize_t> got = check_syscall_retry([&] { return ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC); });
  if (got.is_err() || msg.msg_controllen < sizeof(struct cmsghdr)) return -1;
  struct cmsghdr* h = CMSG_FIRSTHDR(&msg);
  // Accepts exactly one descriptor of the expected type; a message of another shape counts as "no
  // pidfd".
  if (!h || h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS || h->cmsg_len != CMSG_LEN(sizeof(int)))
    return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(h), sizeof(int));
  return fd;
}

// Runs in the child and does not return: either the exec replaces the process or the error goes to
// the parent and the process ends. The pidfd is sent before do_exec, the order in which fork_exec
// reads.
[[noreturn]] void child_after_fork(const Command& cmd, const ChildPipes& pipes, const Option<CStringArray>& envp,
                                   RawFd reader, RawFd writer) {
  // Nothing here may unwind into the parent's frames: any panic aborts.
  ::hesk::panicking::panic_count::set_always_abort();
  ::close(reader);
  if (cmd.get_create_pidfd()) send_pidfd(writer);
  io::Error e = do_exec(cmd, pipes, envp);
  // An error without an OS number, which a callback can return, is reported as EINVAL because the
  // message has room for a number alone.
  u32 code = u32(e.raw_os_error().is_some() ? *e.raw_os_error() : EINVAL);
  // Error 2, for example, becomes the bytes 0, 0, 0, 2 and then the tag.
  u8 bytes[EXEC_ERROR_LEN] = {u8(code >> 24), u8(code >> 16), u8(code >> 8), u8(code), NOEX[0], NOEX[1], NOEX[2], NOEX[3]};
  // The socket keeps message boundaries, so one write arrives as one message. A short or failed
  // write would leave the parent without the reason, hence the abort.
  if (::write(writer, bytes, sizeof bytes) != ssize_t(sizeof bytes)) {
    static const char MSG[] = "fatal runtime error: assertion failed: output.write(&bytes).is_ok()\n";
    (void)!::write(2, MSG, sizeof MSG - 1);
    abort_internal();
  }
  ::_exit(1);
}

// Reaps a child whose start failed; a wait that fails leaves nothing sensible to do.
void reap(Process& p) {
  if (p.wait().is_err()) keel::panicking::panic("wait() should either return Ok or panic");
}

io::Result<Process> fork_exec(const Command& cmd, const ChildPipes& pipes, const Option<CStringArray>& envp) {
  int sv[2];
  HESK_TRY(check_syscall(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv)));
  FileDesc reader = FileDesc::from_raw_fd(sv[0]);
  Option<FileDesc> writer(FileDesc::from_raw_fd(sv[1]));
  pid_t pid;
  {
    // The environment cannot change while the child inherits it.
    auto env_guard = os::env_read_lock();
    pid = ::fork();
    if (pid == 0) child_after_fork(cmd, pipes, envp, reader.as_raw_fd(), writer->as_raw_fd());
    if (pid < 0) return keel::Err(io::Error::last_os_error());
  }
  writer = keel::None;
  Option<PidFd> pidfd;
  if (cmd.get_create_pidfd()) {
    RawFd fd = recv_pidfd(reader.as_raw_fd());
    if (fd >= 0) pidfd = Option<PidFd>(PidFd(FileDesc::from_raw_fd(fd)));
  }
  Process p(pid, static_cast<Option<PidFd>&&>(pidfd));
  u8 bytes[EXEC_ERROR_LEN];
  io::Result<ssize_t> got = check_syscall_retry([&] { return ::recv(reader.as_raw_fd(), bytes, sizeof bytes, 0); });
  if (got.is_err()) {
    reap(p);
    keel::panicking::panic_fmt(keel::fmt::format_args<"the CLOEXEC pipe failed: {:?}">(got.error()));
  }
  usize n = usize(got.value());
  if (n == 0) return keel::Ok(static_cast<Process&&>(p));  // the exec closed the writer
  if (n == EXEC_ERROR_LEN) {
    if (memcmp(bytes + 4, NOEX, 4) != 0) {
      keel::Slice<const u8> all(bytes, EXEC_ERROR_LEN), tag(NOEX, 4), got_tag(bytes + 4, 4);
      keel::panicking::assert_failed(keel::panicking::AssertKind::Eq, got_tag, tag,
                                     keel::fmt::format_args<"Validation on the CLOEXEC pipe failed: {:?}">(all));
    }
    reap(p);
    (void)p.take_pidfd();
    i32 code = i32((u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]));
    return keel::Err(io::Error::from_raw_os_error(code));
  }
  reap(p);
  keel::panicking::panic("short read on the CLOEXEC pipe");
}

// ---- The spawn function ----

bool glibc_has_spawn_errors() {
  // A version that cannot be parsed counts as too old and sends the command to the fork path. 2.23
  // is refused; 2.24 and 3.0 are accepted.
  Option<std::pair<usize, usize>> v = os::glibc_version();
  // Before 2.24 the spawn function could not report a failed exec.
  return v && (v->first > 2 || (v->first == 2 && v->second >= 24));
}

bool spawn_function_declines(const Command& cmd) {
  // The attributes and file actions built below have no step for user, group or supplementary
  // groups, so such commands go through fork. The same holds for callbacks.
  if (cmd.get_gid() || cmd.get_uid()) return true;
  // A changed PATH must be searched by the child itself.
  if (cmd.env().have_changed_path() && cmd.program_kind() == ProgramKind::PathLookup) return true;
  if (!cmd.get_closures().is_empty()) return true;
  if (cmd.get_groups()) return true;
  if (!glibc_has_spawn_errors()) return true;
  // The function is a weak symbol, so its address is null where the C library lacks it.
  // try_spawn_function calls it without a further test and relies on this line.
  if (cmd.get_cwd() && &posix_spawn_file_actions_addchdir_np == nullptr) return true;
  return false;
}

// Attributes and file actions, destroyed with this object.
struct SpawnSetup {
  posix_spawnattr_t attrs;
  posix_spawn_file_actions_t actions;
  // Each flag is set right after its init call succeeds, so an early return destroys just what was
  // initialised.
  bool have_attrs = false;
  bool have_actions = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attrs) posix_spawnattr_destroy(&attrs);
  }
};

// The posix_spawn functions return the error number instead of setting errno, so check_syscall,
// which serves calls that use errno, does not fit them.
io::Result<Unit> cvt_nz(int r) {
  if (r != 0) return keel::Err(io::Error::from_raw_os_error(r));
  return keel::Ok();
}

// Absent when the spawn function cannot do what the command asks.
Option<io::Result<Process>> try_spawn_function(const Command& cmd, const ChildPipes& pipes,
                                               const Option<CStringArray>& envp) {
  using R = Option<io::Result<Process>>;
  // None asks the caller to fork instead and is returned before a child exists. A present error is
  // final and is passed on without trying fork.
  if (spawn_function_declines(cmd)) return keel::None;
  bool want_pidfd = cmd.get_create_pidfd();
  if (want_pidfd) {
    u8 state = pidfd_state();
    if (state == PIDFD_FORK) return keel::None;
    if (state == PIDFD_UNPROBED) {
      // Opening a pidfd for this very process tests the kernel without needing a child.
      int probe = sys_pidfd_open(::getpid());
      if (probe < 0) {
        int e = errno;
        // Out of descriptors says nothing about support: report it and probe again next time.
        if (e == EMFILE) return R(io::Result<Process>(keel::Err(io::Error::from_raw_os_error(e))));
        // From here the command goes on without a pidfd: it is started with posix_spawnp and the
        // Process holds none.
        set_pidfd_state(PIDFD_UNAVAILABLE);
      } else {
        // Both library functions must be present, and the descriptor must resolve to this
        // process's own id. Otherwise pidfds work in the kernel but have to come through the fork
        // path.
        bool usable = pidfd_getpid && pidfd_spawnp && pidfd_getpid(probe) == ::getpid();
        ::close(probe);
        set_pidfd_state(usable ? PIDFD_SPAWNP : PIDFD_FORK);
        if (!usable) return keel::None;
      }
    }
  }
  auto fail = [](io::Error e) { return R(io::Result<Process>(keel::Err(static_cast<io::Error&&>(e)))); };
#define HESK_SPAWN_TRY(expr)                              \
  do {                                                    \
    io::Result<Unit> r_ = (expr);                         \
    if (r_.is_err()) return fail(static_cast<io::Error&&>(r_.error())); \
  } while (0)
  SpawnSetup s;
  HESK_SPAWN_TRY(cvt_nz(posix_spawnattr_init(&s.attrs)));
  s.have_attrs = true;
  HESK_SPAWN_TRY(cvt_nz(posix_spawn_file_actions_init(&s.actions)));
  s.have_actions = true;
  // The index is also the target descriptor: 0, 1 and 2 in that order, as in do_exec. A stream
  // with no descriptor adds no action and is inherited.
  const process_common::ChildStdio* streams[3] = {&pipes.stdin, &pipes.stdout, &pipes.stderr};
  for (int target = 0; target < 3; ++target)
    if (Option<RawFd> fd = streams[target]->fd())
      HESK_SPAWN_TRY(cvt_nz(posix_spawn_file_actions_adddup2(&s.actions, *fd, target)));
  if (Option<OsStr> dir = cmd.get_cwd())
    HESK_SPAWN_TRY(cvt_nz(posix_spawn_file_actions_addchdir_np(&s.actions, reinterpret_cast<const char*>(dir->bytes.ptr))));
  // Attribute values take effect just when their flag is set, so the flags are collected here and
  // stored once at the end.
  short flags = 0;
  if (cmd.get_pgroup()) {
    HESK_SPAWN_TRY(cvt_nz(posix_spawnattr_setpgroup(&s.attrs, *cmd.get_pgroup())));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!ON_BROKEN_PIPE_FLAG_USED) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    HESK_SPAWN_TRY(cvt_nz(posix_spawnattr_setsigdefault(&s.attrs, &set)));
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  HESK_SPAWN_TRY(cvt_nz(posix_spawnattr_setflags(&s.attrs, flags)));
#undef HESK_SPAWN_TRY

  // Taken after the set-up calls and held over the spawn, because env may point at the live
  // environ, which must not change while it is read.
  auto env_guard = os::env_read_lock();
  char* const* env = envp ? envp->as_ptr() : environ;
  const char* program = reinterpret_cast<const char*>(cmd.get_program().bytes.ptr);
  // When the state is PIDFD_UNAVAILABLE, a command that wanted a pidfd uses the plain call further
  // down.
  if (want_pidfd && pidfd_state() == PIDFD_SPAWNP) {
    int pidfd = -1;
    int r = pidfd_spawnp(&pidfd, program, &s.actions, &s.attrs, cmd.argv_ptr(), env);
    // The library has the function but the kernel cannot serve it. No child was started, so None
    // lets fork_exec run the command, and the stored state sends later ones there directly.
    if (r == ENOSYS) {
      set_pidfd_state(PIDFD_FORK);
      return keel::None;
    }
    if (r != 0) return fail(io::Error::from_raw_os_error(r));
    // pidfd_spawnp returns a descriptor and not a process id, so the id is looked up from it.
    pid_t pid = pidfd_getpid(pidfd);
    if (pid < 0) {
      io::Error e = io::Error::last_os_error();
      ::close(pidfd);
      return fail(io::Error::new_(e.kind(), "pidfd_spawnp succeeded but the child's PID could not be obtained"));
    }
    return R(io::Result<Process>(keel::Ok(Process(pid, Option<PidFd>(PidFd(FileDesc::from_raw_fd(pidfd)))))));
  }
  pid_t pid = 0;
  int r = posix_spawnp(&pid, program, &s.actions, &s.attrs, cmd.argv_ptr(), env);
  if (r != 0) return fail(io::Error::from_raw_os_error(r));
  return R(io::Result<Process>(keel::Ok(Process(pid, keel::None))));
}

const io::SimpleMessage NUL_IN_DATA_MSG{"nul byte found in provided data", io::ErrorKind::InvalidInput};

}  // namespace

// Answers from the command and the C library alone. It does not look at pidfd support, so a
// command that asks for a pidfd can still be forked after this says SpawnFunction.
SpawnPath spawn_path_for(const Command& cmd) {
  return spawn_function_declines(cmd) ? SpawnPath::ForkExec : SpawnPath::SpawnFunction;
}

io::Result<std::pair<Process, StdioPipes>> spawn(const Command& cmd, Stdio::Kind default_io, bool needs_stdin) {
  bool saw_nul = cmd.saw_nul();
  // The local flag starts from the command's own and capture_env may add to it, so one test covers
  // program, arguments, directory and environment. It comes before setup_io, so a refused command
  // opens no descriptors.
  Option<CStringArray> envp = cmd.capture_env(saw_nul);
  if (saw_nul) return keel::Err(io::Error::from_static(&NUL_IN_DATA_MSG));
  auto io_setup = HESK_TRY(cmd.setup_io(default_io, needs_stdin));
  // The child's ends (io_setup.second) are closed in this process on return.
  Option<io::Result<Process>> fast = try_spawn_function(cmd, io_setup.second, envp);
  // The fork path runs just when the spawn function was declined, not when it failed. Both use the
  // same child streams, so these must stay open until one has finished.
  io::Result<Process> started = fast ? static_cast<io::Result<Process>&&>(*fast) : fork_exec(cmd, io_setup.second, envp);
  Process p = HESK_TRY(static_cast<io::Result<Process>&&>(started));
  return keel::Ok(std::pair<Process, StdioPipes>(static_cast<Process&&>(p), static_cast<StdioPipes&&>(io_setup.first)));
}

io::Error exec(const Command& cmd, Stdio::Kind default_io) {
  bool saw_nul = cmd.saw_nul();
  Option<CStringArray> envp = cmd.capture_env(saw_nul);
  if (saw_nul) return io::Error::from_static(&NUL_IN_DATA_MSG);
  auto io_setup = cmd.setup_io(default_io, true);
  if (io_setup.is_err()) return static_cast<io::Error&&>(io_setup.error());
  // do_exec gives SIGPIPE its default action for the new program; when no program replaces
  // this one, the caller keeps the disposition it had.
  struct sigaction sigpipe_before;
  ::sigaction(SIGPIPE, nullptr, &sigpipe_before);
  auto env_guard = os::env_read_lock();
  io::Error e = do_exec(cmd, io_setup.value().second, envp);
  ::sigaction(SIGPIPE, &sigpipe_before, nullptr);
  return e;
}

// ---- Waiting ----

i32 status_from_waitid(i32 code, i32 status) {
  // Builds the packed form that waitpid returns, so one ExitStatus serves both ways of waiting.
  // Exit code 3 gives 0x300, death by signal 9 gives 9, signal 11 with a core dump gives 0x8B, and
  // a stop by signal 19 gives 0x137F.
  switch (code) {
    case CLD_EXITED: return (status & 0xFF) << 8;
    case CLD_KILLED: return status;
    case CLD_DUMPED: return status | 0x80;
    case CLD_TRAPPED:
    case CLD_STOPPED: return ((status & 0xFF) << 8) + 0x7F;
    case CLD_CONTINUED: return 0xFFFF;
    default:
      keel::panicking::panic("internal error: entered unreachable code: waitid() should only return the above codes");
  }
}

// A pidfd names the process itself, so the signal cannot reach another process that was later
// given the same id.
io::Result<Unit> PidFd::kill_impl() const {
  HESK_TRY(check_syscall(long(::syscall(SYS_pidfd_send_signal, fd_.as_raw_fd(), SIGKILL, nullptr, 0))));
  return keel::Ok();
}

// Both pidfd waits are repeated when a signal interrupts them, as the waits on the process id
// are: a handler installed without SA_RESTART must not turn into a lost status (and, for
// output(), lost output and a zombie).
io::Result<ExitStatus> PidFd::wait_impl() const {
  siginfo_t info = {};
  HESK_TRY(check_syscall_retry([&] { return ::waitid(idtype_t(P_PIDFD), id_t(fd_.as_raw_fd()), &info, WEXITED); }));
  return keel::Ok(ExitStatus(status_from_waitid(info.si_code, info.si_status)));
}

io::Result<Option<ExitStatus>> PidFd::try_wait_impl() const {
  siginfo_t info = {};
  HESK_TRY(check_syscall_retry(
      [&] { return ::waitid(idtype_t(P_PIDFD), id_t(fd_.as_raw_fd()), &info, WEXITED | WNOHANG); }));
  if (info.si_pid == 0) return keel::Ok(Option<ExitStatus>());
  return keel::Ok(Option<ExitStatus>(ExitStatus(status_from_waitid(info.si_code, info.si_status))));
}

io::Result<Unit> Process::kill() {
  // Once the child has been collected its id may belong to another process, so no signal is sent
  // and the call counts as done.
  if (status_) return keel::Ok();
  if (pidfd_) return pidfd_->kill();
  HESK_TRY(check_syscall(::kill(pid_, SIGKILL)));
  return keel::Ok();
}

io::Result<ExitStatus> Process::wait() {
  // A child can be collected just once, so the stored status answers later calls. Without it a
  // second wait would fail.
  if (status_) return keel::Ok(ExitStatus(*status_));
  if (pidfd_) {
    ExitStatus s = HESK_TRY(pidfd_->wait());
    // Stored in the packed form, the same as on the waitpid path, so the early return does not
    // depend on how the child was waited for.
    status_ = s.into_raw();
    return keel::Ok(s);
  }
  int status = 0;
  HESK_TRY(check_syscall_retry([&] { return ::waitpid(pid_, &status, 0); }));
  status_ = status;
  return keel::Ok(ExitStatus(status));
}

io::Result<Option<ExitStatus>> Process::try_wait() {
  if (status_) return keel::Ok(Option<ExitStatus>(ExitStatus(*status_)));
  if (pidfd_) {
    Option<ExitStatus> s = HESK_TRY(pidfd_->try_wait());
    if (s) status_ = s->into_raw();
    return keel::Ok(static_cast<Option<ExitStatus>&&>(s));
  }
  int status = 0;
  pid_t r = HESK_TRY(check_syscall_retry([&] { return ::waitpid(pid_, &status, WNOHANG); }));
  if (r == 0) return keel::Ok(Option<ExitStatus>());
  status_ = status;
  return keel::Ok(Option<ExitStatus>(ExitStatus(status)));
}

// ---- Status texts ----

keel::Str signal_name_suffix(i32 signal) {
  static constexpr keel::Str NAMES[] = {
      " (SIGHUP)",  " (SIGINT)",    " (SIGQUIT)",   " (SIGILL)",   " (SIGTRAP)", " (SIGABRT)", " (SIGBUS)",
      " (SIGFPE)",  " (SIGKILL)",   " (SIGUSR1)",   " (SIGSEGV)",  " (SIGUSR2)", " (SIGPIPE)", " (SIGALRM)",
      " (SIGTERM)", " (SIGSTKFLT)", " (SIGCHLD)",   " (SIGCONT)",  " (SIGSTOP)", " (SIGTSTP)", " (SIGTTIN)",
      " (SIGTTOU)", " (SIGURG)",    " (SIGXCPU)",   " (SIGXFSZ)",  " (SIGVTALRM)", " (SIGPROF)", " (SIGWINCH)",
      " (SIGIO)",   " (SIGPWR)",    " (SIGSYS)"};
  // Signals start at 1 and the table at 0, so 9 reads entry 8, " (SIGKILL)". Numbers outside the
  // table, such as real-time signals, get no name and the text shows the number alone.
  if (signal < 1 || signal > 31) return "";
  return NAMES[signal - 1];
}

keel::fmt::Result ExitStatus::fmt_display(keel::fmt::Formatter& f) const {
  // The tests go from the usual endings to the rare states. Raw 0x300 prints "exit status: 3", and
  // raw 0x8B prints "signal: 11 (SIGSEGV) (core dumped)".
  if (Option<i32> c = code()) return keel::fmt::write_to<"exit status: {}">(f, *c);
  if (Option<i32> s = signal()) {
    if (core_dumped())
      return keel::fmt::write_to<"signal: {}{} (core dumped)">(f, *s, signal_name_suffix(*s));
    return keel::fmt::write_to<"signal: {}{}">(f, *s, signal_name_suffix(*s));
  }
  if (Option<i32> s = stopped_signal())
    return keel::fmt::write_to<"stopped (not terminated) by signal: {}{}">(f, *s, signal_name_suffix(*s));
  if (continued()) return f.write_str("continued (WIFCONTINUED)");
  return keel::fmt::write_to<"unrecognised wait status: {} {:#x}">(f, raw_, raw_);
}

keel::fmt::Result ExitStatus::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("unix_wait_status", keel::fmt::debug_value(raw_));
}

namespace {
// The error of turning a zero code into a non-zero one.
struct TryFromIntError {
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("TryFromIntError(())"); }
};
}  // namespace

Option<keel::num::NonZero<i32>> ExitStatusError::code_nonzero(const keel::panic::Location& loc) const {
  // The low seven bits are non-zero when a signal ended or stopped the process, and then there is
  // no exit code to give.
  if ((raw_ & 0x7F) != 0) return keel::None;
  i32 code = (raw_ >> 8) & 0xFF;
  // This type stands for a failure, so a zero code breaks its rule and panics at the caller's
  // location. The unchecked construction below depends on this test. Raw 0x300 passes and gives 3.
  if (code == 0)
    keel::result::detail::unwrap_failed("called `Result::unwrap()` on an `Err` value", TryFromIntError{}, loc);
  return keel::num::NonZero<i32>::new_unchecked(code);
}

}  // namespace hesk::sys::pal::unix::process::process_inner
