// The command model: program, arguments, environment changes, working directory,
// credentials, process group, standard-stream wiring and pre-exec callbacks, kept as the C
// strings and pointer arrays that spawning hands to the C library.
#pragma once

#include <sys/types.h>

#include <utility>

#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "hesk/io/error.h"
#include "hesk/os/fd/owned.h"
#include "hesk/sys/common/process.h"
#include "hesk/sys/pal/unix/fd.h"
#include "hesk/sys/pal/unix/pipe.h"
#include "hesk/thread/boxed_fn.h"
#include "keel/option.h"

namespace hesk::sys::pal::unix::process::process_common {

using common::process::CommandEnv;
using ffi::OsStr;
using ffi::OsString;
using fd::FileDesc;
using keel::Option;
using keel::u32;
using keel::u8;
using keel::Unit;
using keel::usize;
using ::hesk::os::fd::RawFd;
using pipe::AnonPipe;

// An owned NUL-terminated byte string. Its bytes live in their own allocation, so pointers
// to them stay valid when the owner moves.
class CStringBuf {
 public:
  // `bytes` must not contain NUL.
  HESK_EXPORT static CStringBuf from_bytes(keel::Bytes bytes);
  CStringBuf(CStringBuf&&) noexcept = default;
  CStringBuf& operator=(CStringBuf&&) noexcept = default;
  const char* as_ptr() const { return reinterpret_cast<const char*>(bytes_.data()); }
  // Without the terminating NUL.
  keel::Bytes to_bytes() const { return keel::Bytes(bytes_.data(), bytes_.len() - 1); }
  OsStr as_os_str() const { return OsStr(to_bytes()); }

 private:
  explicit CStringBuf(::alloc::Vec<u8>&& v) : bytes_(static_cast<::alloc::Vec<u8>&&>(v)) {}
  ::alloc::Vec<u8> bytes_;
};

// The environment as "NAME=value" C strings with a null-terminated pointer list.
class CStringArray {
 public:
  CStringArray() { ptrs_.push(nullptr); }
  CStringArray(CStringArray&&) noexcept = default;
  void push(CStringBuf s) {
    ptrs_.back() = s.as_ptr();
    items_.push(static_cast<CStringBuf&&>(s));
    ptrs_.push(nullptr);
  }
  // The pointer list, for execve and posix_spawn.
  char* const* as_ptr() const { return const_cast<char* const*>(ptrs_.data()); }
  keel::Slice<const CStringBuf> items() const { return items_.as_slice(); }

 private:
  ::alloc::Vec<CStringBuf> items_;
  ::alloc::Vec<const char*> ptrs_;
};

enum class ProgramKind : u8 {
  PathLookup,  // no '/': searched along PATH
  Relative,    // contains '/' but does not start with it
  Absolute,    // starts with '/'
};
HESK_EXPORT ProgramKind program_kind_of(keel::Bytes program);

// What the child gets once spawning has opened or duplicated it.
class ChildStdio {
 public:
  enum class Kind : u8 { Inherit, Explicit, Owned };
  static ChildStdio inherit() { return ChildStdio(Kind::Inherit, -1, keel::None); }
  static ChildStdio explicit_fd(RawFd fd) { return ChildStdio(Kind::Explicit, fd, keel::None); }
  static ChildStdio owned(FileDesc fd) {
    RawFd raw = fd.as_raw_fd();
    return ChildStdio(Kind::Owned, raw, Option<FileDesc>(static_cast<FileDesc&&>(fd)));
  }
  ChildStdio(ChildStdio&&) noexcept = default;
  ChildStdio& operator=(ChildStdio&&) noexcept = default;
  Kind kind() const { return kind_; }
  // The descriptor to install in the child, absent for Inherit.
  Option<RawFd> fd() const { return kind_ == Kind::Inherit ? Option<RawFd>() : Option<RawFd>(raw_); }

 private:
  ChildStdio(Kind k, RawFd raw, Option<FileDesc> owned)
      : kind_(k), raw_(raw), owned_(static_cast<Option<FileDesc>&&>(owned)) {}
  Kind kind_;
  RawFd raw_;
  Option<FileDesc> owned_;
};

// How one of the child's standard streams is set up.
class Stdio {
 public:
  enum class Kind : u8 { Inherit, Null, MakePipe, Fd, StaticFd };
  static Stdio inherit() { return Stdio(Kind::Inherit); }
  static Stdio null() { return Stdio(Kind::Null); }
  static Stdio make_pipe() { return Stdio(Kind::MakePipe); }
  static Stdio from_fd(::hesk::os::fd::OwnedFd fd) {
    Stdio s(Kind::Fd);
    s.raw_ = fd.as_raw_fd();
    s.owned_ = Option<::hesk::os::fd::OwnedFd>(static_cast<::hesk::os::fd::OwnedFd&&>(fd));
    return s;
  }
  static Stdio static_fd(::hesk::os::fd::BorrowedFd fd) {
    Stdio s(Kind::StaticFd);
    s.raw_ = fd.as_raw_fd();
    return s;
  }
  static Stdio of_kind(Kind k) { return Stdio(k); }
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;
  Kind kind() const { return kind_; }
  RawFd raw_fd() const { return raw_; }

  // The child's side, and the parent's end when a pipe was made.
  HESK_EXPORT io::Result<std::pair<ChildStdio, Option<AnonPipe>>> to_child_stdio(bool readable) const;
  // Inherit, Null, MakePipe, Fd(OwnedFd { fd: 3 }), StaticFd(BorrowedFd { fd: 1 })
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit Stdio(Kind k) : kind_(k), raw_(-1) {}
  Kind kind_;
  RawFd raw_;
  Option<::hesk::os::fd::OwnedFd> owned_;
};

// The parent's ends of the pipes made for the child.
struct StdioPipes {
  Option<AnonPipe> stdin;
  Option<AnonPipe> stdout;
  Option<AnonPipe> stderr;
};
// The child's three streams.
struct ChildPipes {
  ChildStdio stdin;
  ChildStdio stdout;
  ChildStdio stderr;
};

// A pre-exec callback: runs in the child after the standard setup, before exec.
using PreExec = ::hesk::thread::boxed_fn::BoxFn<io::Result<Unit>()>;

class Command {
 public:
  HESK_EXPORT explicit Command(OsStr program);
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;
  // Out of line: the environment map, the argument strings and the closures are dropped in
  // the library rather than in every program that builds a command.
  HESK_EXPORT ~Command();

  HESK_EXPORT void arg(OsStr a);
  HESK_EXPORT void set_arg_0(OsStr a);
  HESK_EXPORT void cwd(OsStr dir);
  void env_set(OsStr key, OsStr value) { env_.set(key, value); }
  void env_remove(OsStr key) { env_.remove(key); }
  void env_clear() { env_.clear(); }
  void uid(u32 id) { uid_ = id; }
  void gid(u32 id) { gid_ = id; }
  void groups(keel::Slice<const u32> ids) { groups_ = Option<::alloc::Vec<u32>>(::alloc::Vec<u32>::from_slice(ids)); }
  void pgroup(pid_t pgroup) { pgroup_ = pgroup; }
  void pre_exec(PreExec f) { closures_.push(static_cast<PreExec&&>(f)); }
  void stdin(Stdio s) { stdin_ = Option<Stdio>(static_cast<Stdio&&>(s)); }
  void stdout(Stdio s) { stdout_ = Option<Stdio>(static_cast<Stdio&&>(s)); }
  void stderr(Stdio s) { stderr_ = Option<Stdio>(static_cast<Stdio&&>(s)); }
  void create_pidfd(bool v) { create_pidfd_ = v; }

  OsStr get_program() const { return program_.as_os_str(); }
  // Argument 0 first.
  keel::Slice<const CStringBuf> get_argv() const { return args_.as_slice(); }
  Option<OsStr> get_cwd() const { return cwd_ ? Option<OsStr>(cwd_->as_os_str()) : Option<OsStr>(); }
  const CommandEnv& env() const { return env_; }
  ProgramKind program_kind() const { return program_kind_; }
  bool saw_nul() const { return saw_nul_; }
  bool get_create_pidfd() const { return create_pidfd_; }
  const Option<u32>& get_uid() const { return uid_; }
  const Option<u32>& get_gid() const { return gid_; }
  const Option<pid_t>& get_pgroup() const { return pgroup_; }
  const Option<::alloc::Vec<u32>>& get_groups() const { return groups_; }
  keel::Slice<const PreExec> get_closures() const { return closures_.as_slice(); }
  char* const* argv_ptr() const { return const_cast<char* const*>(argv_.data()); }

  // The environment the child gets (absent: inherit); a NUL in a combined entry sets saw_nul.
  HESK_EXPORT Option<CStringArray> capture_env(bool& saw_nul) const;
  // The three streams: each setting, else `default_io` (stdin gets Null instead when it does
  // not need the default). On failure everything opened so far is closed.
  HESK_EXPORT io::Result<std::pair<StdioPipes, ChildPipes>> setup_io(Stdio::Kind default_io, bool needs_stdin) const;

  // Plain: the shell-like line (cd, env, program, arguments). Alternate: Command { .. }.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  CStringBuf os2c(OsStr s);

  CStringBuf program_;
  ::alloc::Vec<CStringBuf> args_;
  ::alloc::Vec<const char*> argv_;
  CommandEnv env_;
  ProgramKind program_kind_;
  Option<CStringBuf> cwd_;
  Option<u32> uid_;
  Option<u32> gid_;
  Option<pid_t> pgroup_;
  Option<::alloc::Vec<u32>> groups_;
  ::alloc::Vec<PreExec> closures_;
  Option<Stdio> stdin_;
  Option<Stdio> stdout_;
  Option<Stdio> stderr_;
  bool saw_nul_ = false;
  bool create_pidfd_ = false;
};

// The exit code a program ends with.
class ExitCode {
 public:
  static constexpr u8 SUCCESS = 0;
  static constexpr u8 FAILURE = 1;
  constexpr explicit ExitCode(u8 code) : code_(code) {}
  constexpr u8 as_u8() const { return code_; }
  constexpr keel::i32 as_i32() const { return keel::i32(code_); }
  // unix_exit_status(3)
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  constexpr bool operator==(const ExitCode&) const = default;

 private:
  u8 code_;
};

}  // namespace hesk::sys::pal::unix::process::process_common
