// Channels: the error texts, the waiting context, and the behaviour every flavour (list,
// array, zero) shares: order, disconnection from either side, time-outs, rendezvous, and
// the messages a channel still holds when it goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "hesk/sync/mpsc.h"
#include "sync_test_util.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

namespace {

namespace mpsc = hesk::sync::mpsc;
namespace mpmc = hesk::sync::mpmc;
using keel::time::Duration;
using mpsc::RecvTimeoutError;
using mpsc::TryRecvError;

template <class T>
std::string str(const T& v) {
  return hesk_test::to_std(alloc::format<"{}">(v));
}

TEST(SyncChannelErrors, TextsAndDebugForms) {
  EXPECT_EQ(str(mpsc::RecvError{}), "receiving on a closed channel");
  EXPECT_EQ(str(TryRecvError(TryRecvError::Empty)), "receiving on an empty channel");
  EXPECT_EQ(str(TryRecvError(TryRecvError::Disconnected)), "receiving on a closed channel");
  EXPECT_EQ(str(RecvTimeoutError(RecvTimeoutError::Timeout)), "timed out waiting on channel");
  EXPECT_EQ(str(RecvTimeoutError(RecvTimeoutError::Disconnected)), "channel is empty and sending half is closed");
  // The library's texts go through pad: width, fill and precision apply.
  EXPECT_EQ(hesk_test::to_std(alloc::format<"[{:>32}]">(mpsc::RecvError{})), "[   receiving on a closed channel]");
  // Precision cuts before width pads: nine characters leave "receiving", and three stars fill it
  // up to 12.
  EXPECT_EQ(hesk_test::to_std(alloc::format<"[{:*<12.9}]">(TryRecvError(TryRecvError::Empty))), "[receiving***]");
  // Five characters in a width of 12 leave seven spaces. Centring puts the smaller half, three, on
  // the left and four on the right.
  EXPECT_EQ(hesk_test::to_std(alloc::format<"[{:^12.5}]">(RecvTimeoutError(RecvTimeoutError::Timeout))), "[   timed    ]");

  EXPECT_EQ(str(mpsc::SendError<int>{7}), "sending on a closed channel");
  EXPECT_EQ(str(mpsc::TrySendError<int>{mpsc::TrySendError<int>::Full, 7}), "sending on a full channel");
  EXPECT_EQ(str(mpsc::TrySendError<int>{mpsc::TrySendError<int>::Disconnected, 7}), "sending on a closed channel");
  EXPECT_EQ(str(mpsc::SendTimeoutError<int>{mpsc::SendTimeoutError<int>::Timeout, 7}), "timed out waiting on send operation");
  EXPECT_EQ(str(mpsc::SendTimeoutError<int>{mpsc::SendTimeoutError<int>::Disconnected, 7}), "sending on a disconnected channel");
  // Debug never shows the message held.
  EXPECT_EQ(hesk_test::debug(mpsc::RecvError{}), "RecvError");
  EXPECT_EQ(hesk_test::debug(TryRecvError(TryRecvError::Disconnected)), "Disconnected");
  EXPECT_EQ(hesk_test::debug(RecvTimeoutError(RecvTimeoutError::Timeout)), "Timeout");
  EXPECT_EQ(hesk_test::debug(mpsc::SendError<int>{7}), "SendError { .. }");
  EXPECT_EQ(hesk_test::debug(mpsc::TrySendError<int>{mpsc::TrySendError<int>::Full, 7}), "Full(..)");
  EXPECT_EQ(hesk_test::debug(mpsc::TrySendError<int>{mpsc::TrySendError<int>::Disconnected, 7}), "Disconnected(..)");
  EXPECT_EQ(hesk_test::debug(mpsc::SendTimeoutError<int>{mpsc::SendTimeoutError<int>::Timeout, 7}), "SendTimeoutError(..)");

  mpmc::zero::ZeroToken token{0xBEEF};
  // The hex debug flags must reach the number inside the token; 0xBEEF is 48879 in the plain form.
  EXPECT_EQ(hesk_test::to_std(alloc::format<"{:x?}">(token)), "beef");
  EXPECT_EQ(hesk_test::to_std(alloc::format<"{:X?}">(token)), "BEEF");
  EXPECT_EQ(hesk_test::to_std(alloc::format<"{:?}">(token)), "48879");
}

TEST(SyncChannelContext, TokensAndReuse) {
  using mpmc::context::Context;
  keel::usize here = mpmc::context::current_thread_id();
  EXPECT_EQ(here, mpmc::context::current_thread_id());
  Context cx = Context::new_();
  EXPECT_EQ(cx.thread_id(), here);
  EXPECT_EQ(cx.selected(), mpmc::select::WAITING);
  EXPECT_TRUE(cx.try_select(mpmc::select::ABORTED));
  keel::usize won = 0;
  // Only the first claim on a context succeeds. A later one fails and reports through its second
  // argument which claim won, here ABORTED and not the DISCONNECTED it asked for.
  EXPECT_FALSE(cx.try_select(mpmc::select::DISCONNECTED, &won));
  EXPECT_EQ(won, mpmc::select::ABORTED);
  // A claim made before the wait: the wait returns at once.
  EXPECT_EQ(cx.wait_until(keel::None), mpmc::select::ABORTED);

  keel::usize other = 0;
  // The join comes before the read of other, so the comparison below sees the finished write.
  std::thread([&] { other = mpmc::context::current_thread_id(); }).join();
  EXPECT_NE(other, here);

  // The cached context is reused, reset; a nested use gets a fresh one.
  const void* first = nullptr;
  Context::with([&](const Context& c) {
    first = c.as_record();
    (void)c.try_select(mpmc::select::ABORTED);
    // The outer use still holds the cached context, so the nested one must not be given the same
    // record: a claim on one would otherwise show up in the other.
    Context::with([&](const Context& inner) { EXPECT_NE(static_cast<const void*>(inner.as_record()), first); });
  });
  Context::with([&](const Context& c) {
    EXPECT_EQ(static_cast<const void*>(c.as_record()), first);
    // The previous use left this same record claimed as ABORTED. Seeing WAITING shows that it was
    // reset before being handed out again.
    EXPECT_EQ(c.selected(), mpmc::select::WAITING);
  });
  // The deadline passes: the waiter claims its own context.
  Context::with([&](const Context& c) {
    auto deadline = hesk::time::Instant::now().checked_add(Duration::from_millis(5));
    EXPECT_EQ(c.wait_until(deadline), mpmc::select::ABORTED);
  });
}

// Counts live instances, to see that a channel destroys what it still holds exactly once.
struct Tracked {
  static inline std::atomic<int> live{0};
  int v;
  explicit Tracked(int x) : v(x) { ++live; }
  // A moved-from object still counts until its destructor runs, so each construction, by value or
  // by move, is matched by one decrement. Declaring the moves also removes the copies, so a
  // channel of Tracked has to move its messages.
  Tracked(Tracked&& o) noexcept : v(o.v) { ++live; }
  // Assignment neither creates nor ends an object, so the count stays as it is.
  Tracked& operator=(Tracked&& o) noexcept {
    v = o.v;
    return *this;
  }
  ~Tracked() { --live; }
};

// The flavours under test: unbounded, bounded with 1 and 3 slots (capacity 100 where a test
// needs room), and rendezvous.
struct Flavour {
  const char* name;
  long bound;  // -1: unbounded
};
const Flavour FLAVOURS[] = {{"list", -1}, {"array1", 1}, {"array3", 3}, {"zero", 0}};

template <class T>
std::pair<mpmc::Sender<T>, mpmc::Receiver<T>> make(const Flavour& f) {
  // A negative bound selects the unbounded list. Any other bound goes to sync_channel, where 0
  // gives the rendezvous flavour, so the tests can loop over one table.
  if (f.bound < 0) return mpmc::channel<T>();
  return mpmc::sync_channel<T>(keel::usize(f.bound));
}

TEST(SyncChannelFlavours, OrderAndDisconnectionBySenders) {
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    auto [tx, rx] = make<int>(f);
    // 200 messages exceed the capacity of each bounded flavour in the table, so the producer
    // depends on the receiver to make progress.
    constexpr int N = 200;
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < N; ++i) ASSERT_TRUE(tx.send(i).is_ok());
      // The last sender leaves here, after every message was accepted.
    });
    for (int i = 0; i < N; ++i) {
      auto r = rx.recv();
      ASSERT_TRUE(r.is_ok());
      EXPECT_EQ(r.value(), i);
    }
    producer.join();
    // The only sender went away with the finished thread. Were one still alive, this recv would
    // block instead of returning an error.
    EXPECT_TRUE(rx.recv().is_err());
    EXPECT_EQ(rx.try_recv().error(), TryRecvError(TryRecvError::Disconnected));
    EXPECT_EQ(rx.recv_timeout(Duration::from_millis(1)).error(), RecvTimeoutError(RecvTimeoutError::Disconnected));
  }
}

TEST(SyncChannelFlavours, BufferedMessagesOutliveTheSenders) {
  for (const Flavour& f : FLAVOURS) {
    // A rendezvous channel has no buffer, so nothing could be left behind for the receiver.
    if (f.bound == 0) continue;
    SCOPED_TRACE(f.name);
    // Both array flavours are widened to 100 slots, since 70 try_send calls in a row would fail on
    // 1 or 3 slots.
    auto [tx, rx] = make<int>(f.bound < 0 ? f : Flavour{f.name, 100});
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(tx.try_send(i).is_ok());
    { auto drop = std::move(tx); }
    // Disconnection must be reported only after the last buffered message has been taken, so these
    // 70 receives succeed although the sender is gone.
    for (int i = 0; i < 70; ++i) EXPECT_EQ(rx.try_recv().value(), i);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError(TryRecvError::Disconnected));
  }
}

TEST(SyncChannelFlavours, DisconnectionByTheReceiver) {
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    auto [tx, rx] = make<Tracked>(f);
    // The rendezvous flavour is left out because try_send has no waiting receiver to hand the
    // message to.
    if (f.bound != 0) ASSERT_TRUE(tx.try_send(Tracked(1)).is_ok());
    { auto drop = std::move(rx); }
    // The messages still held go with the last receiver (the list) or with the channel.
    auto s = tx.send(Tracked(42));
    ASSERT_TRUE(s.is_err());
    // A failed send hands the message back inside its error, so the caller can still use it. The
    // three ways of sending are checked with different values.
    EXPECT_EQ(s.error().value.v, 42);
    auto t = tx.try_send(Tracked(43));
    ASSERT_TRUE(t.is_err());
    EXPECT_TRUE(t.error().is_disconnected());
    EXPECT_EQ(t.error().value.v, 43);
    auto st = tx.send_timeout(Tracked(44), Duration::from_millis(1));
    ASSERT_TRUE(st.is_err());
    EXPECT_TRUE(st.error().is_disconnected());
  }
  // The errors above still own returned messages inside the loop body, so the count can reach zero
  // only after each round's locals are gone.
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(SyncChannelFlavours, WaitersWakeOnDisconnection) {
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    {
      auto [tx, rx] = make<int>(f);
      std::thread receiver([rx = std::move(rx)]() mutable { EXPECT_TRUE(rx.recv().is_err()); });
      // The pause gives the receiver time to block, so that the drop has a waiter to wake. If the
      // thread starts late, recv finds the channel already disconnected and the result is the
      // same.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      { auto drop = std::move(tx); }
      receiver.join();
    }
    // Sending on the unbounded list does not wait for room, so there is no blocked sender to wake.
    if (f.bound >= 0) {
      auto [tx, rx] = make<int>(f);
      // Filling each slot makes the send of 99 wait. The rendezvous flavour needs no filling, as a
      // send there waits for a receiver anyway.
      if (f.bound > 0)
        for (long i = 0; i < f.bound; ++i) ASSERT_TRUE(tx.try_send(int(i)).is_ok());
      std::thread sender([tx = std::move(tx)]() mutable {
        auto r = tx.send(99);
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(r.error().value, 99);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      { auto drop = std::move(rx); }
      sender.join();
    }
  }
}

TEST(SyncChannelFlavours, TimeoutsAndFullChannels) {
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    auto [tx, rx] = make<int>(f);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_timeout(Duration::from_millis(30)).error(), RecvTimeoutError(RecvTimeoutError::Timeout));
    // The limit is one millisecond under the 30 requested, which leaves room for rounding in the
    // clocks.
    EXPECT_GE(sync_test::seconds_since(start), 0.029);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError(TryRecvError::Empty));
    if (f.bound < 0) continue;
    // With a bound of 0 this loop does nothing, and the next try_send is refused as full because
    // no receiver is waiting.
    for (long i = 0; i < f.bound; ++i) ASSERT_TRUE(tx.try_send(int(i)).is_ok());
    auto full = tx.try_send(7);
    ASSERT_TRUE(full.is_err());
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().value, 7);
    start = std::chrono::steady_clock::now();
    auto late = tx.send_timeout(8, Duration::from_millis(30));
    ASSERT_TRUE(late.is_err());
    EXPECT_TRUE(late.error().is_timeout());
    EXPECT_EQ(late.error().value, 8);
    // start was taken again just before the send, so this measures the send's own wait and not the
    // earlier receive.
    EXPECT_GE(sync_test::seconds_since(start), 0.029);
  }
}

TEST(SyncChannelFlavours, RendezvousHandsOver) {
  auto [tx, rx] = mpsc::sync_channel<int>(0);
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = std::move(tx)]() mutable {
    ASSERT_TRUE(tx.send(5).is_ok());
    sent = true;
    ASSERT_TRUE(tx.send(6).is_ok());
  });
  // send has not returned: nobody has taken the message yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv().value(), 5);
  EXPECT_EQ(rx.recv().value(), 6);
  sender.join();
  EXPECT_TRUE(sent.load());

  // try_send succeeds only against a waiting receiver.
  // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
  auto tx2_rx2 = mpsc::sync_channel<int>(0);
  auto& tx2 = tx2_rx2.first;
  auto& rx2 = tx2_rx2.second;
  EXPECT_TRUE(tx2.try_send(1).error().is_full());
  std::thread receiver([rx2 = std::move(rx2)]() mutable { EXPECT_EQ(rx2.recv().value(), 2); });
  EXPECT_TRUE(sync_test::eventually([&] { return tx2.try_send(2).is_ok(); }));
  receiver.join();
}

// The first message takes the only slot, so the second send has to wait until recv has removed 1.
// The flag stays false until then, and the messages still come out in order.
TEST(SyncChannelFlavours, BoundedSendWaitsForRoom) {
  auto [tx, rx] = mpsc::sync_channel<int>(1);
  ASSERT_TRUE(tx.send(1).is_ok());
  std::atomic<bool> second{false};
  std::thread sender([&, tx = std::move(tx)]() mutable {
    ASSERT_TRUE(tx.send(2).is_ok());
    second = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(second.load());
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  sender.join();
}

TEST(SyncChannelFlavours, ManyProducersKeepTheirOrder) {
  constexpr int PRODUCERS = 4, EACH = 2000;
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
    auto tx_rx = make<int>(f);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
      producers.emplace_back([p, tx]() mutable {
        for (int i = 0; i < EACH; ++i) ASSERT_TRUE(tx.send(p * EACH + i).is_ok());
      });
    }
    { auto drop = std::move(tx); }
    int next[PRODUCERS] = {};
    int count = 0;
    for (;;) {
      auto r = rx.recv();
      if (r.is_err()) break;
      int p = r.value() / EACH;
      EXPECT_EQ(r.value() % EACH, next[p]++);
      ++count;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(count, PRODUCERS * EACH);
  }
}

// Messages numbered sender * each + i, gathered per receiver: every message arrived exactly
// once, and each receiver saw each sender's messages in the order they were sent.
void expect_each_once_in_order(const std::vector<int>* got, int receivers, int senders, int each) {
  std::vector<int> seen(senders * each, 0);
  for (int r = 0; r < receivers; ++r) {
    // Starting at -1 lets message 0 pass the strict comparison.
    std::vector<int> last(senders, -1);
    for (int v : got[r]) {
      ++seen[v];
      // Only growth is required, not steps of one, because other receivers may have taken the
      // messages in between.
      EXPECT_GT(v % each, last[v / each]);
      last[v / each] = v % each;
    }
  }
  // A lost message leaves its slot at 0 and a repeated one brings it to 2 or more. Either way the
  // number of slots equal to 1 falls short.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), senders * each);
}

TEST(SyncChannelFlavours, ManyReceiversTakeEachMessageOnce) {
  constexpr int PRODUCERS = 3, RECEIVERS = 3, EACH = 3000;
  for (const Flavour& f : FLAVOURS) {
    SCOPED_TRACE(f.name);
    // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
    auto tx_rx = make<int>(f);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
      threads.emplace_back([p, tx]() mutable {
        for (int i = 0; i < EACH; ++i) ASSERT_TRUE(tx.send(p * EACH + i).is_ok());
      });
    }
    { auto drop = std::move(tx); }
    std::vector<int> got[RECEIVERS];
    for (int r = 0; r < RECEIVERS; ++r) {
      threads.emplace_back([&, r, rx]() mutable {
        for (;;) {
          auto m = rx.recv();
          if (m.is_err()) break;
          got[r].push_back(m.value());
        }
      });
    }
    for (auto& t : threads) t.join();
    expect_each_once_in_order(got, RECEIVERS, PRODUCERS, EACH);
  }
}

TEST(SyncChannelFlavours, TimedOutWaitersLoseNoMessage) {
  // Waits short enough to time out all the time, racing the peers that claim the waiters: a
  // sender whose wait ends gets its message back and sends it again, so every message
  // arrives exactly once, and each receiver sees each sender's messages in order.
  constexpr int SENDERS = 3, RECEIVERS = 3, EACH = 400;
  for (const Flavour& f : FLAVOURS) {
    if (f.bound < 0) continue;
    SCOPED_TRACE(f.name);
    // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
    auto tx_rx = make<int>(f);
    auto& tx = tx_rx.first;
    auto& rx = tx_rx.second;
    std::vector<std::thread> threads;
    for (int p = 0; p < SENDERS; ++p) {
      threads.emplace_back([p, tx]() mutable {
        for (int i = 0; i < EACH; ++i) {
          int msg = p * EACH + i;
          for (;;) {
            auto r = tx.send_timeout(msg, Duration::from_micros(10));
            if (r.is_ok()) break;
            ASSERT_TRUE(r.error().is_timeout());
            msg = r.error().value;
          }
        }
      });
    }
    { auto drop = std::move(tx); }
    std::vector<int> got[RECEIVERS];
    for (int r = 0; r < RECEIVERS; ++r) {
      threads.emplace_back([&, r, rx]() mutable {
        for (;;) {
          auto m = rx.recv_timeout(Duration::from_micros(10));
          if (m.is_ok()) {
            got[r].push_back(m.value());
          } else if (m.error() == RecvTimeoutError(RecvTimeoutError::Disconnected)) {
            break;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    expect_each_once_in_order(got, RECEIVERS, SENDERS, EACH);
  }
}

TEST(SyncChannelFlavours, ListReusesItsBlocks) {
  // Rounds that cross block boundaries, and a receiver at the senders' heels: every block is
  // emptied and used again, and an emptied channel says so.
  auto [tx, rx] = mpmc::channel<Tracked>();
  int next = 0, expect = 0;
  for (int round = 0; round < 12; ++round) {
    // Even rounds do 70 cycles of one message, with the receiver right behind the sender. Odd
    // rounds send one burst of 45 before receiving any. next and expect run on across rounds, so a
    // stale message from a reused block would show as a wrong number.
    int n = round % 2 ? 45 : 1;
    for (int k = 0; k < (round % 2 ? 1 : 70); ++k) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.send(Tracked(next++)).is_ok());
      for (int i = 0; i < n; ++i) ASSERT_EQ(rx.try_recv().value().v, expect++);
      ASSERT_EQ(rx.try_recv().error(), TryRecvError(TryRecvError::Empty));
    }
    EXPECT_EQ(Tracked::live.load(), 0);
  }
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.send(Tracked(i)).is_ok());
  { auto drop = std::move(rx); }
  // tx is still alive here, so the 40 messages must have been destroyed by the receiver's
  // departure and not by the end of the channel.
  EXPECT_EQ(Tracked::live.load(), 0);
}

// A message of N bytes, each byte telling its message and its place.
template <std::size_t N>
struct Bytes {
  unsigned char b[N];
  explicit Bytes(int i) {
    // In message 1 of Bytes<8> the bytes run from 7 to 14. Values wrap at 256, so a pattern
    // returns only after 256 messages, and neighbouring messages differ in each byte.
    for (std::size_t k = 0; k < N; ++k) b[k] = static_cast<unsigned char>(i * 7 + int(k));
  }
  bool is(int i) const { return *this == Bytes(i); }
  bool operator==(const Bytes&) const = default;
};

TEST(SyncChannelFlavours, ListKeepsMessagesOfEverySize) {
  // Messages from a byte to more than a cache line, several blocks of them, received while
  // the sender is still writing.
  auto run = [](auto tag) {
    using M = decltype(tag);
    constexpr int N = 300;
    auto [tx, rx] = mpmc::channel<M>();
    std::thread sender([tx = std::move(tx)]() mutable {
      for (int i = 0; i < N; ++i) ASSERT_TRUE(tx.send(M(i)).is_ok());
    });
    int i = 0;
    for (;;) {
      auto r = rx.recv();
      if (r.is_err()) break;
      ASSERT_TRUE(r.value().is(i)) << sizeof(M) << "-byte message " << i;
      ++i;
    }
    sender.join();
    // The loop ends at the first error, so the count shows that disconnection did not cut off
    // messages still queued.
    EXPECT_EQ(i, N) << sizeof(M) << "-byte messages";
  };
  run(Bytes<1>(0));
  run(Bytes<8>(0));
  run(Bytes<24>(0));
  run(Bytes<63>(0));
  run(Bytes<100>(0));
}

TEST(SyncChannelFlavours, HeldMessagesAreDestroyedOnce) {
  // Across several list blocks, partly received, then both sides dropped in either order.
  for (bool receiver_first : {false, true}) {
    // The array has exactly 64 slots, enough for the sends below to succeed without a receiver at
    // work.
    for (const Flavour& f : {Flavour{"list", -1}, Flavour{"array", 64}}) {
      SCOPED_TRACE(f.name);
      auto [tx, rx] = make<Tracked>(f);
      for (int i = 0; i < 64; ++i) ASSERT_TRUE(tx.try_send(Tracked(i)).is_ok());
      for (int i = 0; i < 20; ++i) EXPECT_EQ(rx.try_recv().value().v, i);
      // 64 sent less 20 received leaves 44, as the received ones died with their temporaries.
      EXPECT_EQ(Tracked::live.load(), 44);
      if (receiver_first) {
        { auto drop = std::move(rx); }
        // The array may keep its messages until the channel itself goes, so only the list is
        // checked at this point.
        if (f.bound < 0) EXPECT_EQ(Tracked::live.load(), 0);
      } else {
        { auto drop = std::move(tx); }
        // Losing the sender must destroy nothing, because the receiver could still take what is
        // buffered.
        EXPECT_EQ(Tracked::live.load(), 44);
      }
    }
    EXPECT_EQ(Tracked::live.load(), 0);
  }
}

TEST(SyncChannelFront, IterationAndMovedFromUse) {
  auto [tx, rx] = mpsc::channel<int>();
  auto tx2 = tx.clone();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((i % 2 ? tx : tx2).send(i).is_ok());
  std::vector<int> got;
  for (int v : rx.try_iter()) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_TRUE(tx.send(9).is_ok());
  { auto a = std::move(tx), b = std::move(tx2); }
  got.clear();
  for (int v : rx) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{9}));

  // Named ends rather than a structured binding: clang 14 cannot capture bindings in lambdas.
  auto mtx_mrx = mpmc::channel<int>();
  auto& mtx = mtx_mrx.first;
  auto& mrx = mtx_mrx.second;
  auto taken = std::move(mrx);
  auto rec = hesk_test::capture_panic([&] { (void)mrx.try_recv(); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(rec.message, "use of a moved-from channel receiver");
  EXPECT_EQ(hesk_test::debug(rx), "Receiver { .. }");
}

}  // namespace
