// Access that looks checked is checked: subscripts, value()/error(), *, and a second join.
// Each case panics at a line of this file (the caller), which the cases name.
#include "alloc/vec.h"
#include "hesk/exception.h"
#include "hesk/io/print.h"
#include "hesk/main.h"
#include "hesk/sys/pal/unix/args.h"
#include "hesk/thread/mod.h"
#include "keel/option.h"
#include "keel/result.h"

namespace {

bool is(keel::Str name) {
  auto args = hesk::sys::pal::unix::args::args();
  if (args.len() < 2) return false;
  keel::Bytes a = args.remaining()[1].as_bytes();
  return a.len == name.len && __builtin_memcmp(a.ptr, name.ptr, a.len) == 0;
}

int run() {
  int raw[3] = {1, 2, 3};
  keel::Slice<int> s(raw);
  alloc::Vec<int> v = {1, 2, 3};
  keel::Str text = "abc";
  keel::Result<int, keel::Str> err = keel::Err(keel::Str("bad input"));
  keel::Result<int, keel::Str> ok = keel::Ok(7);
  keel::Option<int> none;
  volatile int five = 5;
  if (is("slice")) return s[five];
  if (is("vec")) return v[five];
  if (is("str")) return text[keel::usize(five)];
  if (is("negative")) return s[-1];
  if (is("value")) return err.value();
  if (is("error")) return int(ok.error().len);
  if (is("option_value")) return none.value();
  if (is("option_deref")) return *none;
  if (is("join_twice")) {
    auto h = hesk::thread::spawn([] { return 1; });
    auto moved = std::move(h);
    int got = std::move(moved).join().unwrap();
    hesk::println<"joined {}">(got);
    return std::move(h).join().unwrap();
  }
  if (is("exception")) return hesk::panic::panic_on_exception([]() -> int { throw 5; });
  // In bounds, every form gives the element.
  hesk::println<"{} {} {} {} {}">(s[2], v[0], text[1], err.error(), ok.value());
  return 0;
}

}  // namespace

HESK_MAIN(run)
