// A full disk (descriptor 1 on /dev/full): exact errors, and buffered data that was accepted
// is kept until it can be written.
#include <fcntl.h>
#include <unistd.h>

#include "hesk/io/buffered/bufwriter.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/fd.h"
#include "support.h"

namespace {

int run() {
  int saved = ::dup(1);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0 || ::dup2(full, 1) != 1) return 2;
  ::close(full);

  auto out = hesk::io::stdout();
  auto line = out.write_all(prog::bytes("abc\n"));
  if (line.is_ok()) return 3;
  prog::report(2, "line: ", line.error());
  if (line.error().kind() != hesk::io::ErrorKind::StorageFull) return 4;

  // Accepted into the buffer, then the flush fails and the bytes stay buffered.
  if (out.write_all(prog::bytes("tail")).is_err()) return 5;
  auto flush = out.flush();
  if (flush.is_ok()) return 6;
  prog::report(2, "flush: ", flush.error());

  // The same through a BufWriter over a descriptor.
  hesk::io::BufWriter<hesk::sys::pal::unix::fd::FileDesc> bw(
      16, hesk::sys::pal::unix::fd::FileDesc::from_raw_fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  if (bw.write(prog::bytes("0123456789")).is_err()) return 7;
  auto e = bw.flush_buf();
  if (e.is_ok() || bw.buffer().len != 10) return 8;
  prog::report(2, "bufwriter: ", e.error());

  // Once the disk has room again, the kept bytes arrive.
  ::dup2(saved, 1);
  if (out.flush().is_err()) return 9;
  return 0;
}

}  // namespace

HESK_MAIN(run)
