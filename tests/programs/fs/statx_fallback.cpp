// A sandbox that refuses statx (EPERM from a seccomp filter, or ENOSYS as from a kernel without
// it; the argument names which): the first status query probes once, marks statx unusable,
// and every query then uses the classic stat calls.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <string.h>

#include <string>

#include "hesk/fs.h"

namespace {

bool refuse_statx(int code) {
#if defined(__x86_64__)
  constexpr unsigned ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned ARCH = AUDIT_ARCH_AARCH64;
#endif
  // Jump operands count the instructions to skip. A matching architecture skips one, the first
  // allow; any other is allowed outright, because call numbers differ between architectures. Then
  // SYS_statx skips none and reaches the errno return, while other calls skip one to the final
  // allow.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(code) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The length counts instructions, not bytes: 56 / 8 = 7.
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without this flag the kernel refuses a filter from an unprivileged process. Neither the flag
  // nor the filter can be undone, so everything later in the process runs under them.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return false;
  // An emulator may accept the filter without applying it to the guest's calls.
  return syscall(SYS_statx, 0, nullptr, 0, 0, nullptr) == -1 && errno == code;
}

std::string text(const hesk::io::Error& e) {
  std::string out;
  // The lambda captures nothing, so it converts to a plain function pointer; the string reaches it
  // as `s`, from the formatter's first argument.
  static const keel::fmt::WriteVTable vt{nullptr, 0, 1,
                                         [](void* s, const char* p, size_t n) {
                                           static_cast<std::string*>(s)->append(p, n);
                                           return keel::fmt::OK;
                                         },
                                         nullptr, nullptr};
  keel::fmt::Formatter f(&out, &vt);
  (void)e.fmt_display(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // No argument, or any text but "ENOSYS", selects EPERM.
  const int code = argc > 1 && strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM;
  if (!refuse_statx(code)) {
    printf("skipped: no system-call filter here\n");
    return 0;
  }
  namespace sysfs = hesk::sys::pal::unix::fs;
  // Read before the first metadata call, since that query may change the state.
  printf("state before: %d\n", int(sysfs::STATX_STATE));
  auto m = hesk::fs::metadata(hesk::path::Path("/proc/self/exe"));
  printf("metadata: %s\n", m.is_ok() ? "ok" : text(m.error()).c_str());
  printf("state after: %d\n", int(sysfs::STATX_STATE));
  if (m.is_ok()) {
    // Linux's struct stat has no birth time, so this shows what a fallback result reports for it.
    auto c = m.value().created();
    printf("created: %s\n", c.is_ok() ? "ok" : text(c.error()).c_str());
  }
  auto missing = hesk::fs::metadata(hesk::path::Path("/nonexistent/file"));
  printf("missing: %s\n", missing.is_ok() ? "ok" : text(missing.error()).c_str());
  auto f = hesk::fs::File::open(hesk::path::Path("/proc/self/status"));
  if (f.is_ok()) {
    // Queries by open descriptor instead of by path.
    auto fm = f.value().metadata();
    printf("file metadata: %s\n", fm.is_ok() ? "ok" : text(fm.error()).c_str());
  }
  return 0;
}
