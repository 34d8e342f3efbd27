// The C-call conventions, and the type-erased writer.
#include <errno.h>

#include <gtest/gtest.h>

#include "hesk/io/dyn_write.h"
#include "hesk/io/util.h"
#include "hesk/sys/pal/unix/cvt.h"
#include "io_support.h"

using hesk::sys::pal::unix::check_syscall;
using hesk::sys::pal::unix::check_syscall_retry;

namespace {

// A -1 result carries no code of its own, so the test sets errno by hand first; the error is built
// from what errno holds at the time of the call.
TEST(CheckSyscall, MinusOneTakesErrno) {
  errno = EACCES;
  auto e = check_syscall(-1);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(*e.error().raw_os_error(), EACCES);
  // errno still holds EACCES here, yet a result other than -1 passes through as the value 7.
  auto ok = check_syscall(ssize_t(7));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value(), 7);
  EXPECT_TRUE(check_syscall(-2).is_ok());  // only -1 means failure
}

TEST(CheckSyscall, RetryRepeatsOnlyEintr) {
  int calls = 0;
  auto r = check_syscall_retry([&] {
    ++calls;
    // Two EINTR failures and then a success: the closure runs three times and the caller sees just
    // the 42.
    if (calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 42;
  });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 42);
  EXPECT_EQ(calls, 3);

  calls = 0;
  auto e = check_syscall_retry([&] {
    ++calls;
    // Call 1 leaves EINTR and is repeated; call 2 leaves EAGAIN, which ends the loop at once and
    // comes back as WouldBlock.
    errno = calls == 1 ? EINTR : EAGAIN;
    return -1L;
  });
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().kind(), hesk::io::ErrorKind::WouldBlock);
  EXPECT_EQ(calls, 2);
}

TEST(DynWrite, ForwardsEveryOperation) {
  // The script lets the first write take 2 of its 6 bytes, which is why the write_all that follows
  // starts again at "cdef".
  io_support::ScriptedWriter scripted({io_support::Step::take(2)});
  hesk::io::DynWrite w(scripted);
  EXPECT_EQ(w.write(io_support::bytes("abcdef")).value(), 2u);
  ASSERT_TRUE(w.write_all(io_support::bytes("cdef")).is_ok());
  hesk::io::IoSlice parts[2] = {hesk::io::IoSlice(io_support::bytes("g")), hesk::io::IoSlice(io_support::bytes("h"))};
  EXPECT_EQ(w.write_vectored(keel::Slice<const hesk::io::IoSlice>(parts, 2)).value(), 2u);
  ASSERT_TRUE(w.flush().is_ok());
  static const keel::Str pieces[1] = {"!"};
  ASSERT_TRUE(w.write_fmt(keel::fmt::Arguments::new_const(pieces, 1)).is_ok());
  EXPECT_EQ(scripted.out, "abcdefgh!");
  EXPECT_EQ(scripted.flushes, 1);

  hesk::io::VecWriter v;
  hesk::io::DynWrite into_vec(v);
  ASSERT_TRUE(into_vec.write_fmt(keel::fmt::Arguments::new_const(pieces, 1)).is_ok());
  EXPECT_EQ(io_support::str(v.as_bytes()), "!");
}

}  // namespace
