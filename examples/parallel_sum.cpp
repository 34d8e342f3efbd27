// parallel_sum: sums 1..=1000 in four worker threads, of which one meets bad input and
// panics and one calls code that throws a C++ exception, which it turns into a panic. The
// main thread joins every worker, reports each outcome and the sum of the healthy parts.
// A panic hook keeps the caught panics quiet: it only counts them.
#include <atomic>
#include <stdexcept>

#include "hesk/prelude.h"

using namespace hesk::prelude;

namespace {

constexpr keel::u64 PER_WORKER = 250;
std::atomic<int> PANICS{0};

// Stands in for a C++ library that reports trouble with exceptions.
keel::u64 lookup(keel::u64 worker) {
  if (worker == 3) throw std::runtime_error("no data for the last chunk");
  return worker * PER_WORKER;
}

keel::u64 sum_chunk(keel::u64 worker) {
  // A C++ exception must not cross into the runtime: panic_on_exception turns it into a
  // panic here, which unwinds to the thread's boundary and reaches join() as its payload.
  keel::u64 first = hesk::panic::panic_on_exception([&] { return lookup(worker); }) + 1;
  keel::u64 sum = 0;
  for (keel::u64 v = first; v < first + PER_WORKER; ++v) {
    if (v == 300) hesk::panic::panic<"bad input {}">(v);
    sum += v;
  }
  return sum;
}

int run() {
  hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) { PANICS.fetch_add(1); });

  Vec<hesk::thread::JoinHandle<keel::u64>> workers;
  for (keel::u64 w = 0; w < 4; ++w) workers.push(hesk::thread::spawn([w] { return sum_chunk(w); }));

  keel::u64 total = 0;
  int failed = 0;
  for (usize w = 0; w < workers.len(); ++w) {
    auto outcome = std::move(workers[w]).join();
    if (outcome) {
      println<"worker {}: {}">(w, outcome.value());
      total += outcome.value();
    } else {
      println<"worker {} panicked: {}">(w, hesk::panic::payload_as_str(outcome.error()));
      ++failed;
    }
  }
  println<"sum of the healthy parts: {}; {} workers failed, the hook saw {} panics">(total, failed, PANICS.load());
  return failed == 0 ? 0 : 2;
}

}  // namespace

HESK_MAIN(run)
