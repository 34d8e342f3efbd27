// Anonymous pipes and the two-pipe drain behind captured child output.
#include "hesk/sys/pal/unix/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "hesk/sys/pal/unix/cvt.h"

namespace hesk::sys::pal::unix::pipe {

io::Result<std::pair<AnonPipe, AnonPipe>> anon_pipe() {
  int fds[2];
  HESK_TRY(check_syscall(::pipe2(fds, O_CLOEXEC)));
  return keel::Ok(std::pair<AnonPipe, AnonPipe>(AnonPipe(FileDesc::from_raw_fd(fds[0])),
                                                AnonPipe(FileDesc::from_raw_fd(fds[1]))));
}

namespace {

// One drain step: Ok(true) at end of stream, Ok(false) when the pipe has nothing more for now.
io::Result<bool> drain(AnonPipe& p, ::alloc::Vec<keel::u8>& data) {
  io::Result<usize> r = p.read_to_end(data);
  if (r.is_ok()) return keel::Ok(true);
  if (r.error().raw_os_error() == keel::Option<keel::i32>(EAGAIN)) return keel::Ok(false);
  return keel::Err(static_cast<io::Error&&>(r.error()));
}

}  // namespace

io::Result<Unit> read2(AnonPipe out, ::alloc::Vec<keel::u8>& out_data, AnonPipe err,
                       ::alloc::Vec<keel::u8>& err_data) {
  // Both ends are owned here: every return closes them, so the child never blocks on a pipe
  // nobody reads.
  HESK_TRY(out.fd().set_nonblocking(true));
  HESK_TRY(err.fd().set_nonblocking(true));
  struct pollfd fds[2] = {{out.as_raw_fd(), POLLIN, 0}, {err.as_raw_fd(), POLLIN, 0}};
  for (;;) {
    HESK_TRY(check_syscall_retry([&] { return ::poll(fds, 2, -1); }));
    if (fds[0].revents != 0 && HESK_TRY(drain(out, out_data))) {
      HESK_TRY(err.fd().set_nonblocking(false));
      HESK_TRY(err.read_to_end(err_data));
      return keel::Ok();
    }
    if (fds[1].revents != 0 && HESK_TRY(drain(err, err_data))) {
      HESK_TRY(out.fd().set_nonblocking(false));
      HESK_TRY(out.read_to_end(out_data));
      return keel::Ok();
    }
  }
}

}  // namespace hesk::sys::pal::unix::pipe
