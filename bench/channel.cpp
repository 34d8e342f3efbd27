// Channel throughput: unbounded, bounded (128, 4 and 1 slots) and rendezvous channels with 1
// and 4 producers and one consumer, against a queue guarded by std::mutex and
// std::condition_variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hesk/sync/mpsc.h"

namespace {

// Measures how fast long values travel from one or four producer threads to the benchmark thread.
// An iteration builds a new channel, starts the producers, receives on the calling thread as many
// messages as they send, and joins them, so thread start and join are inside the measured time.
// run_hesk and run_peer follow the same steps with the same message counts, which keeps their
// figures comparable. The capacity picks the message count and, for the peer, its blocking rule.
constexpr size_t BOUND = 128;
// With this capacity the test q_.size() < cap_ in send holds for every reachable queue size, so
// the unbounded peer runs the bounded path without waiting for room.
constexpr size_t UNBOUNDED = SIZE_MAX;

// The peer: a deque under one mutex, with a bound (0: the sender waits until its message has
// been taken) and two condition variables.
class MutexQueue {
 public:
  explicit MutexQueue(size_t cap) : cap_(cap) {}
  void send(long v) {
    std::unique_lock<std::mutex> g(m_);
    if (cap_ == 0) {
      q_.push_back(v);
      // Tickets are drawn under the lock in push order and the deque is first in, first out, so
      // taken_ >= ticket means this very message is gone. The third push gets ticket 3 and returns
      // once three messages were popped.
      unsigned long ticket = ++pushed_;
      not_empty_.notify_one();
      taken_cv_.wait(g, [&] { return taken_ >= ticket; });
      return;
    }
    not_full_.wait(g, [&] { return q_.size() < cap_; });
    q_.push_back(v);
    not_empty_.notify_one();
  }
  long recv() {
    std::unique_lock<std::mutex> g(m_);
    not_empty_.wait(g, [&] { return !q_.empty(); });
    long v = q_.front();
    q_.pop_front();
    if (cap_ == 0) {
      ++taken_;
      // Senders wait here for different tickets. Waking just one could pick a sender whose ticket
      // is not reached yet and leave the right one asleep.
      taken_cv_.notify_all();
    } else {
      // One pop frees one slot, so waking a single sender is enough.
      not_full_.notify_one();
    }
    return v;
  }

 private:
  size_t cap_;
  std::mutex m_;
  std::condition_variable not_empty_, not_full_, taken_cv_;
  std::deque<long> q_;
  unsigned long pushed_ = 0, taken_ = 0;
};

long messages_for(size_t cap) { return cap == 0 ? 4000 : 40000; }

template <class MakeChannel>
void run_hesk(benchmark::State& state, size_t cap, MakeChannel make) {
  const int producers = int(state.range(0));
  const long total = messages_for(cap);
  for (auto _ : state) {
    auto [tx, rx] = make();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      // Each thread gets its own copy of tx and an equal share, for example 40000 / 4 = 10000
      // messages.
      threads.emplace_back([tx, n = total / producers]() mutable {
        for (long i = 0; i < n; ++i) (void)tx.send(i);
      });
    }
    long sum = 0;
    for (long i = 0; i < total / producers * producers; ++i) sum += rx.recv().value();
    benchmark::DoNotOptimize(sum);
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * total);
}

void run_peer(benchmark::State& state, size_t cap) {
  const int producers = int(state.range(0));
  const long total = messages_for(cap);
  for (auto _ : state) {
    MutexQueue q(cap);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&q, n = total / producers] {
        for (long i = 0; i < n; ++i) q.send(i);
      });
    }
    long sum = 0;
    // Counts what the producers really send after the division rounds down. With 3 producers it
    // would be 13333 * 3 = 39999, and a 40000th recv would block forever.
    for (long i = 0; i < total / producers * producers; ++i) sum += q.recv();
    benchmark::DoNotOptimize(sum);
    // The threads hold a reference to q, so they must end before q is destroyed at the end of the
    // iteration.
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * total);
}

void hesk_unbounded(benchmark::State& s) {
  run_hesk(s, UNBOUNDED, [] { return hesk::sync::mpmc::channel<long>(); });
}
void hesk_bounded(benchmark::State& s) {
  run_hesk(s, BOUND, [] { return hesk::sync::mpmc::sync_channel<long>(BOUND); });
}
void hesk_rendezvous(benchmark::State& s) {
  run_hesk(s, 0, [] { return hesk::sync::mpmc::sync_channel<long>(0); });
}
// Small rings: with more senders than cores, every message waits for a peer.
void hesk_bounded_1(benchmark::State& s) {
  run_hesk(s, 1, [] { return hesk::sync::mpmc::sync_channel<long>(1); });
}
void hesk_bounded_4(benchmark::State& s) {
  run_hesk(s, 4, [] { return hesk::sync::mpmc::sync_channel<long>(4); });
}
void peer_unbounded(benchmark::State& s) { run_peer(s, UNBOUNDED); }
void peer_bounded(benchmark::State& s) { run_peer(s, BOUND); }
void peer_rendezvous(benchmark::State& s) { run_peer(s, 0); }
void peer_bounded_1(benchmark::State& s) { run_peer(s, 1); }
void peer_bounded_4(benchmark::State& s) { run_peer(s, 4); }

BENCHMARK(hesk_unbounded)->Name("hesk/channel_unbounded")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(peer_unbounded)->Name("mutex_condvar/channel_unbounded")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(hesk_bounded)->Name("hesk/channel_bounded")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(peer_bounded)->Name("mutex_condvar/channel_bounded")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(hesk_bounded_1)->Name("hesk/channel_bounded_1")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(peer_bounded_1)->Name("mutex_condvar/channel_bounded_1")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(hesk_bounded_4)->Name("hesk/channel_bounded_4")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(peer_bounded_4)->Name("mutex_condvar/channel_bounded_4")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(hesk_rendezvous)->Name("hesk/channel_rendezvous")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(peer_rendezvous)->Name("mutex_condvar/channel_rendezvous")->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
