// Standard input: lines, invalid UTF-8 (the error, the string unchanged, the bytes
// consumed), the line iterator and reading the rest.
#include <fcntl.h>
#include <unistd.h>

#include "hesk/main.h"
#include "support.h"

namespace {

void show_line(const alloc::String& s, keel::usize n) {
  prog::print_num("", n, ": [");
  (void)hesk::io::stdout().write_all(s.as_bytes());
  prog::print("]\n");
}

int run() {
  if (prog::arg_is(1, "own_pipe")) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 2;
    const char data[] = "line one\nline two\r\n\xff\xfe bad\nlast";
    (void)!::write(fds[1], data, sizeof data - 1);
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    for (;;) {
      alloc::String s = alloc::String::from("=");
      auto r = hesk::io::stdin().read_line(s);
      if (r.is_err()) {
        prog::report(1, "error: ", r.error());
        show_line(s, s.len());
        continue;
      }
      show_line(s, r.value());
      if (r.value() == 0) break;
    }
    return 0;
  }
  if (prog::arg_is(1, "lines")) {
    auto lines = hesk::io::stdin().lines();
    keel::usize count = 0;
    while (auto line = lines.next()) {
      ++count;
      show_line(line->value(), line->value().len());
    }
    prog::print_num("count ", count, "\n");
    return 0;
  }
  if (prog::arg_is(1, "mixed")) {
    // A line through the handle, a byte through a lock, then the rest.
    alloc::String first;
    (void)hesk::io::stdin().read_line(first);
    show_line(first, first.len());
    {
      auto lock = hesk::io::stdin().lock();
      keel::u8 b[1];
      if (lock.read_exact(keel::BytesMut(b, 1)).is_err()) return 3;
      prog::print_num("byte ", b[0], "\n");
    }
    alloc::String rest;
    auto r = hesk::io::stdin().read_to_string(rest);
    if (r.is_err()) return 4;
    show_line(rest, r.value());
    return 0;
  }
  return 1;
}

}  // namespace

HESK_MAIN(run)
