// The per-thread output capture: a thread with a sink prints into it; other threads and
// the real stream are unaffected; printing from inside captured formatting goes to the
// real stream.
#include <thread>

#include "hesk/main.h"
#include "support.h"

using hesk::io::stdio::LocalStream;

namespace {
alloc::Vec<keel::u8> take(const LocalStream& sink) {
  auto guard = hesk::io::stdio::detail::lock_ignoring_poison(*sink);
  return std::move(*guard);
}
}  // namespace

namespace {

keel::fmt::Result print_while_formatting(const void*, keel::fmt::Formatter* f) {
  prog::print("nested print\n");
  return f->write_str("[formatted]");
}

// Its Display prints while the captured text is being formatted.
struct PrintsWhileFormatting {
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return print_while_formatting(this, &f); }
};

void print_nested() { hesk::println<"outer {}">(PrintsWhileFormatting{}); }

int run() {
  // A process that never captured: nothing to return, and capture stays unused.
  auto none = hesk::io::stdio::set_output_capture(keel::None);
  if (none.is_some() || hesk::io::stdio::OUTPUT_CAPTURE_USED) return 2;

  LocalStream sink = LocalStream::make();
  if (hesk::io::stdio::set_output_capture(keel::Some(LocalStream(sink))).is_some()) return 3;
  if (!hesk::io::stdio::OUTPUT_CAPTURE_USED) return 4;

  prog::print("captured line\n");
  prog::print_num("n=", 42, "\n");
  prog::eprint("captured error\n");
  print_nested();
  std::thread([] { prog::print("other thread\n"); }).join();

  // A thread that installs its own sink and exits with it installed.
  LocalStream second = LocalStream::make();
  std::thread([&] {
    (void)hesk::io::stdio::set_output_capture(keel::Some(LocalStream(second)));
    prog::print("into the second sink\n");
  }).join();

  auto back = hesk::io::stdio::set_output_capture(keel::None);
  if (back.is_none() || back->get() != sink.get()) return 5;
  prog::print("real again\n");

  alloc::Vec<keel::u8> got = take(sink);
  prog::print("sink: ");
  hesk::io::stdout().write_all(got.as_slice()).is_ok();
  alloc::Vec<keel::u8> got2 = take(second);
  prog::print("second: ");
  (void)hesk::io::stdout().write_all(got2.as_slice());
  return 0;
}

}  // namespace

HESK_MAIN(run)
