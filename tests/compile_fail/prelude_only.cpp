// An everyday program written against the prelude alone: integer aliases, owned text and
// collections, files, the environment, processes, threads, a barrier, channels of both kinds,
// locks, time and printing.
// flags: -Wall -Wextra -Werror
#include "hesk/prelude.h"

using namespace hesk::prelude;

Result<Unit, hesk::io::Error> run() {
  usize workers = available_parallelism().map([](auto n) { return n.get(); }).unwrap_or(1);
  u64 total = 0;
  i32 code = 0;
  u8 byte = 7;
  Barrier barrier(workers);
  Mutex<Vec<String>> seen;
  auto [sender, rx] = mpsc::channel<u64>();
  auto& tx = sender;
  auto [btx, brx] = mpmc::sync_channel<i64>(4);
  hesk::thread::scope([&](auto& s) {
    for (usize i = 0; i < workers; ++i) {
      auto t = tx.clone();
      s.spawn([&, t, i]() mutable {
        barrier.wait();
        (void)t.send(u64(i));
      });
    }
  });
  (void)btx.send(i64(-1));
  while (auto v = rx.try_recv()) total += std::move(v).unwrap();
  BTreeMap<String, usize> counts;
  counts.insert(String::from("a"), 1);
  PathBuf here = hesk::env::current_dir().unwrap_or(PathBuf::from("."));
  HESK_TRY_LET(String text, hesk::fs::read_to_string(here.join("x")));
  auto out = hesk::process::Command("true").arg(text).status();
  Instant start = Instant::now();
  Duration d = start.elapsed();
  seen.lock().unwrap()->push(format<"{} {} {} {} {:?}">(total, code, byte, brx.recv().unwrap(), d));
  println<"{} {}">(counts.len(), out.is_ok());
  // A grep over any bytes: pieces of standard input split on line feeds.
  for (auto& line : hesk::io::stdin().split('\n'))
    if (keel::slice::contains(line.value(), "needle")) total += 1;
  Vec<u8> raw;
  HESK_TRY_STMT(hesk::io::stdin().read_until(u8(0), raw));
  return Ok(Unit{});
}
