// The unbounded flavour: a linked list of blocks of BLOCK_CAP slots.
//
// head and tail indices count slots shifted left by SHIFT; the low bit (MARK_BIT) of tail
// marks the channel disconnected, and of head that the head block is not the last. Position
// (index >> SHIFT) % LAP == BLOCK_CAP is a block boundary that nobody uses: a thread that sees
// it waits while the block's successor is installed.
#pragma once

#include <utility>

#include "hesk/sync/mpmc/error.h"
#include "hesk/sync/mpmc/token.h"
#include "hesk/sync/mpmc/waker.h"
#include "keel/construct.h"
#include "keel/sync/atomic.h"

namespace hesk::sync::mpmc::list {

using keel::sync::atomic::Atomic;
using keel::sync::atomic::Ordering;

using keel::usize;
using utils::Backoff;

// Slot states: the message is written, read; the block is being destroyed and the reader of
// this slot must continue the destruction. WRITE has a byte of its own, which its writer
// alone sets, with a plain store. READ and DESTROY share one: a reader and the destroyer
// each learn from it whether the other came first. Each bit is set once in a block's life,
// so adding it sets it (one instruction that returns the old state, where an or would need
// a loop).
inline constexpr usize WRITE = 1;
inline constexpr usize READ = 2;
inline constexpr usize DESTROY = 4;

inline constexpr usize LAP = 64;
inline constexpr usize BLOCK_CAP = LAP - 1;
inline constexpr usize SHIFT = 1;
inline constexpr usize MARK_BIT = 1;
// Where a waiting receiver's backoff starts: 2^5 spin hints before its second look.
inline constexpr keel::u32 RECV_FIRST_STEP = 5;

// One slot of a block: its message and its two state bytes.
template <class T>
struct Slot {
  unsigned char* msg;
  Atomic<keel::u8>& written;
  Atomic<keel::u8>& state;
  T* ptr() const { return std::launder(reinterpret_cast<T*>(msg)); }
  void wait_write() const {
    Backoff backoff;
    while ((written.load(Ordering::Acquire) & WRITE) == 0) backoff.spin_heavy();
  }
};

// Slots come in line-aligned groups of as many messages as fit in one cache line together
// with their WRITE bytes; a message too large to share a line is a group of its own, aligned
// as the message. A sender writes a message and its WRITE byte on the same line, and a
// receiver a line or more behind the senders reads only lines they have finished with.
template <class T>
inline constexpr usize GROUP = sizeof(T) + 1 <= 64 ? 64 / (sizeof(T) + 1) : 1;

template <class T, usize G = GROUP<T>>
struct alignas(G > 1 ? 64 : alignof(T)) Group {
  alignas(T) unsigned char msgs[G][sizeof(T)];
  Atomic<keel::u8> written[G];
};

// How far ahead a receiver that is behind the senders fetches the messages it reads next:
// two cache lines.
template <class T>
inline constexpr usize PREFETCH_AHEAD = GROUP<T> > 1 ? 2 * GROUP<T> : sizeof(Group<T>) >= 128 ? 1 : 128 / sizeof(Group<T>);

// The receivers' READ and DESTROY bytes and the link are kept on a line of their own, so
// that a receiver marking its slot does not take a line a sender is about to write.
template <class T>
struct Block {
  static constexpr usize G = GROUP<T>;
  static constexpr usize GROUPS = (BLOCK_CAP + G - 1) / G;
  Group<T> groups[GROUPS];
  alignas(64) Atomic<keel::u8> state[BLOCK_CAP];
  Atomic<Block*> next;

  Slot<T> slot(usize i) {
    Group<T>& g = groups[i / G];
    return Slot<T>{g.msgs[i % G], g.written[i % G], state[i]};
  }
  unsigned char* msg(usize i) { return groups[i / G].msgs[i % G]; }

  // The messages' storage is left as it comes: only the states and the link start at zero.
  static Block* make() {
    Block* b = static_cast<Block*>(__vorn_alloc(sizeof(Block), alignof(Block)));
    if (!b) ::alloc::alloc::handle_alloc_error({sizeof(Block), alignof(Block)});
    b->reset();
    return b;
  }
  static void free(Block* b) { __vorn_dealloc(b, sizeof(Block), alignof(Block)); }

  // All slots empty, no successor.
  void reset() {
    next.store(nullptr, Ordering::Relaxed);
    for (Group<T>& g : groups) {
      for (Atomic<keel::u8>& w : g.written) w.store(0, Ordering::Relaxed);
    }
    for (Atomic<keel::u8>& st : state) st.store(0, Ordering::Relaxed);
  }

  Block* wait_next() {
    Backoff backoff;
    for (;;) {
      Block* n = next.load(Ordering::Acquire);
      if (n) return n;
      backoff.spin_heavy();
    }
  }

  // True once every slot from `start` on has been read: then nobody touches the block any
  // more. A slot still being read takes over the destruction when its reader finishes.
  static bool destroy(Block* b, usize start) {
    for (usize i = start; i + 1 < BLOCK_CAP; ++i) {
      Atomic<keel::u8>& state = b->state[i];
      if ((state.load(Ordering::Acquire) & READ) == 0 &&
          (state.fetch_add(DESTROY, Ordering::AcqRel) & READ) == 0)
        return false;
    }
    return true;
  }
};

template <class T>
struct Position {
  Atomic<usize> index{0};
  Atomic<Block<T>*> block{nullptr};
  // Of the head only: a tail index seen earlier, never ahead of the real one. Receivers
  // behind it know there is a message without a look at the senders' cache line.
  Atomic<usize> tail_seen{0};
};

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  ~Channel() {
    usize h = head.value.index.load(Ordering::Relaxed) & ~MARK_BIT;
    usize t = tail.value.index.load(Ordering::Relaxed) & ~MARK_BIT;
    Block<T>* block = head.value.block.load(Ordering::Relaxed);
    while (h != t) {
      usize offset = (h >> SHIFT) % LAP;
      if (offset < BLOCK_CAP) {
        std::destroy_at(block->slot(offset).ptr());
      } else {
        Block<T>* next = block->next.load(Ordering::Relaxed);
        Block<T>::free(block);
        block = next;
      }
      h += usize(1) << SHIFT;
    }
    if (block) Block<T>::free(block);
    if (Block<T>* b = spare.value.load(Ordering::Relaxed)) Block<T>::free(b);
  }

  bool start_send(Token& token) {
    Backoff backoff;
    usize t = tail.value.index.load(Ordering::Acquire);
    Block<T>* block = tail.value.block.load(Ordering::Acquire);
    Block<T>* next_block = nullptr;
    for (;;) {
      if (t & MARK_BIT) {
        token.list.block = nullptr;
        if (next_block) put_spare(next_block);
        return true;
      }
      usize offset = (t >> SHIFT) % LAP;
      if (offset == BLOCK_CAP) {
        // Another sender is installing the next block.
        backoff.spin_heavy();
        t = tail.value.index.load(Ordering::Acquire);
        block = tail.value.block.load(Ordering::Acquire);
        continue;
      }
      // About to fill the block: have its successor ready, to keep the window short.
      if (offset + 1 == BLOCK_CAP && !next_block) next_block = take_block();
      if (!block) {
        // The first message: install the first block.
        Block<T>* fresh = next_block ? std::exchange(next_block, nullptr) : take_block();
        Block<T>* expected = nullptr;
        if (tail.value.block.compare_exchange_strong(expected, fresh, Ordering::Release,
                                                     Ordering::Relaxed)) {
          head.value.block.store(fresh, Ordering::Release);
          block = fresh;
        } else {
          next_block = fresh;
          t = tail.value.index.load(Ordering::Acquire);
          block = tail.value.block.load(Ordering::Acquire);
          continue;
        }
      }
      usize new_tail = t + (usize(1) << SHIFT);
      if (tail.value.index.compare_exchange_weak(t, new_tail, Ordering::SeqCst, Ordering::Acquire)) {
        if (offset + 1 == BLOCK_CAP) {
          Block<T>* nb = std::exchange(next_block, nullptr);
          usize next_index = new_tail + (usize(1) << SHIFT);
          tail.value.block.store(nb, Ordering::Release);
          tail.value.index.store(next_index, Ordering::Release);
          block->next.store(nb, Ordering::Release);
        }
        if (next_block) put_spare(next_block);
        token.list.block = block;
        token.list.offset = offset;
        return true;
      }
      block = tail.value.block.load(Ordering::Acquire);
      backoff.spin_light();
    }
  }

  bool write(Token& token, T& msg) {
    if (!token.list.block) return false;
    Block<T>* block = static_cast<Block<T>*>(token.list.block);
    Slot<T> slot = block->slot(token.list.offset);
    std::construct_at(slot.ptr(), std::move(msg));
    slot.written.store(WRITE, Ordering::Release);
    receivers.notify();
    return true;
  }

  bool start_recv(Token& token) {
    Backoff backoff;
    usize h = head.value.index.load(Ordering::Acquire);
    Block<T>* block = head.value.block.load(Ordering::Acquire);
    for (;;) {
      usize offset = (h >> SHIFT) % LAP;
      if (offset == BLOCK_CAP) {
        backoff.spin_heavy();
        h = head.value.index.load(Ordering::Acquire);
        block = head.value.block.load(Ordering::Acquire);
        continue;
      }
      usize new_head = h + (usize(1) << SHIFT);
      // Slots of this block known to be taken by senders, from h on.
      usize ahead = BLOCK_CAP - offset;
      if ((new_head & MARK_BIT) == 0) {
        usize t = head.value.tail_seen.load(Ordering::Relaxed);
        if ((h >> SHIFT) >= (t >> SHIFT)) {
          keel::sync::atomic::fence(Ordering::SeqCst);
          t = tail.value.index.load(Ordering::Relaxed);
          if ((h >> SHIFT) == (t >> SHIFT)) {
            if (t & MARK_BIT) {
              token.list.block = nullptr;
              return true;
            }
            return false;
          }
          head.value.tail_seen.store(t, Ordering::Relaxed);
        }
        // Head and tail in different blocks: the head block is not the last.
        if ((h >> SHIFT) / LAP != (t >> SHIFT) / LAP) {
          new_head |= MARK_BIT;
        } else {
          ahead = (t >> SHIFT) - (h >> SHIFT);
        }
      }
      if (!block) {
        // The first message's block is being installed.
        backoff.spin_heavy();
        h = head.value.index.load(Ordering::Acquire);
        block = head.value.block.load(Ordering::Acquire);
        continue;
      }
      if (head.value.index.compare_exchange_weak(h, new_head, Ordering::SeqCst, Ordering::Acquire)) {
        // The messages ahead, when senders have already filled them, were written on other
        // processors: ask for them before they are needed. Only groups whose every slot is
        // taken are fetched: a line a sender is still writing would be taken from it. Near
        // the end of a block that is not the last, the next block's first groups are fetched,
        // most often filled already.
        usize fetch = offset + PREFETCH_AHEAD<T>;
        if (ahead >= PREFETCH_AHEAD<T> + Block<T>::G) {
          __builtin_prefetch(block->msg(fetch));
        } else if ((new_head & MARK_BIT) && fetch >= BLOCK_CAP && fetch < 2 * BLOCK_CAP) {
          if (Block<T>* after = block->next.load(Ordering::Relaxed)) __builtin_prefetch(after->msg(fetch - BLOCK_CAP));
        }
        if (offset + 1 == BLOCK_CAP) {
          Block<T>* next = block->wait_next();
          usize next_index = (new_head & ~MARK_BIT) + (usize(1) << SHIFT);
          if (next->next.load(Ordering::Relaxed)) next_index |= MARK_BIT;
          head.value.block.store(next, Ordering::Release);
          head.value.index.store(next_index, Ordering::Release);
        }
        token.list.block = block;
        token.list.offset = offset;
        return true;
      }
      block = head.value.block.load(Ordering::Acquire);
      backoff.spin_light();
    }
  }

  bool read(Token& token, keel::Option<T>& out) {
    if (!token.list.block) return false;
    Block<T>* block = static_cast<Block<T>*>(token.list.block);
    usize offset = token.list.offset;
    Slot<T> slot = block->slot(offset);
    slot.wait_write();
    out = std::move(*slot.ptr());
    std::destroy_at(slot.ptr());
    // The last slot starts the block's destruction; a reader that finds DESTROY set continues it.
    if (offset + 1 == BLOCK_CAP) {
      if (Block<T>::destroy(block, 0)) recycle(block);
    } else if (slot.state.fetch_add(READ, Ordering::AcqRel) & DESTROY) {
      if (Block<T>::destroy(block, offset + 1)) recycle(block);
    }
    return true;
  }

  keel::Result<keel::Unit, TrySendError<T>> try_send(T msg) {
    auto r = send(std::move(msg), keel::None);
    if (r.is_ok()) return keel::Ok();
    return keel::Err(TrySendError<T>{TrySendError<T>::Disconnected, std::move(r.error().value)});
  }

  // Never blocks: the list always has room.
  keel::Result<keel::Unit, SendTimeoutError<T>> send(T msg, const keel::Option<::hesk::time::Instant>&) {
    Token token;
    (void)start_send(token);
    if (write(token, msg)) return keel::Ok();
    return keel::Err(SendTimeoutError<T>{SendTimeoutError<T>::Disconnected, std::move(msg)});
  }

  keel::Result<T, TryRecvError> try_recv() {
    Token token;
    if (!start_recv(token)) return keel::Err(TryRecvError(TryRecvError::Empty));
    keel::Option<T> out;
    if (!read(token, out)) return keel::Err(TryRecvError(TryRecvError::Disconnected));
    return keel::Ok(std::move(*out));
  }

  keel::Result<T, RecvTimeoutError> recv(const keel::Option<::hesk::time::Instant>& deadline) {
    Token token;
    for (;;) {
      // A receiver that has caught up with the senders looks again only after a while: each
      // look takes the tail's and the newest messages' cache lines from a sender, which has
      // to fetch them back for its next message. Looking again at once, a receiver faster
      // than its senders would find one message at each look and slow the senders down to
      // the pace of those transfers.
      Backoff backoff(RECV_FIRST_STEP);
      for (;;) {
        if (start_recv(token)) {
          keel::Option<T> out;
          if (read(token, out)) return keel::Ok(std::move(*out));
          return keel::Err(RecvTimeoutError(RecvTimeoutError::Disconnected));
        }
        if (backoff.is_completed()) break;
        backoff.spin_light();
      }
      if (deadline.is_some() && ::hesk::time::Instant::now() >= *deadline)
        return keel::Err(RecvTimeoutError(RecvTimeoutError::Timeout));
      context::Context::with([&](const context::Context& cx) {
        usize oper = select::operation_hook(token);
        receivers.register_(oper, cx);
        if (!is_empty() || is_disconnected()) (void)cx.try_select(select::ABORTED);
        select::Selected sel = cx.wait_until(deadline);
        if (sel == select::ABORTED || sel == select::DISCONNECTED) receivers.unregister(oper);
      });
    }
  }

  usize len() const {
    for (;;) {
      usize t = tail.value.index.load(Ordering::SeqCst);
      usize h = head.value.index.load(Ordering::SeqCst);
      if (tail.value.index.load(Ordering::SeqCst) != t) continue;
      t &= ~MARK_BIT;
      h &= ~MARK_BIT;
      // Boundary positions count as the last slot of their block.
      if (((t >> SHIFT) & (LAP - 1)) == LAP - 1) t += usize(1) << SHIFT;
      if (((h >> SHIFT) & (LAP - 1)) == LAP - 1) h += usize(1) << SHIFT;
      h >>= SHIFT;
      t >>= SHIFT;
      // The boundary positions between the head's and the tail's blocks hold nothing.
      return (t - h) - (t / LAP - h / LAP);
    }
  }

  // The last sender leaves: receivers drain what is left, then see the disconnection.
  bool disconnect_senders() {
    usize t = tail.value.index.fetch_or(MARK_BIT, Ordering::SeqCst);
    if (t & MARK_BIT) return false;
    receivers.disconnect();
    return true;
  }
  // The last receiver leaves: nothing can be received any more, so the messages go now.
  bool disconnect_receivers() {
    usize t = tail.value.index.fetch_or(MARK_BIT, Ordering::SeqCst);
    if (t & MARK_BIT) return false;
    discard_all_messages();
    return true;
  }

  bool is_disconnected() const { return tail.value.index.load(Ordering::SeqCst) & MARK_BIT; }
  bool is_empty() const {
    usize h = head.value.index.load(Ordering::SeqCst);
    usize t = tail.value.index.load(Ordering::SeqCst);
    return (h >> SHIFT) == (t >> SHIFT);
  }

  utils::CachePadded<Position<T>> head;
  utils::CachePadded<Position<T>> tail;
  waker::SyncWaker receivers;
  // One emptied block kept for the next block a sender needs. A sender and a receiver that
  // keep pace hand blocks back and forth through it instead of through the allocator, where
  // the thread that frees and the thread that allocates would meet on the same heap lock.
  utils::CachePadded<Atomic<Block<T>*>> spare{nullptr};

 private:
  Block<T>* take_block() {
    Block<T>* b = spare.value.load(Ordering::Relaxed) ? spare.value.exchange(nullptr, Ordering::Acquire)
                                                              : nullptr;
    return b ? b : Block<T>::make();
  }
  // Keeps a clean block as the spare, or frees it when there is one already.
  void put_spare(Block<T>* b) {
    Block<T>* expected = nullptr;
    if (spare.value.load(Ordering::Relaxed) ||
        !spare.value.compare_exchange_strong(expected, b, Ordering::Release, Ordering::Relaxed))
      Block<T>::free(b);
  }
  // A block whose every slot has been read.
  void recycle(Block<T>* b) {
    if (spare.value.load(Ordering::Relaxed)) return Block<T>::free(b);
    b->reset();
    put_spare(b);
  }

  void discard_all_messages() {
    Backoff backoff;
    usize t = tail.value.index.load(Ordering::Acquire);
    for (;;) {
      if ((t >> SHIFT) % LAP != BLOCK_CAP) break;
      backoff.spin_heavy();
      t = tail.value.index.load(Ordering::Acquire);
    }
    usize h = head.value.index.load(Ordering::Acquire);
    Block<T>* block = head.value.block.exchange(nullptr, Ordering::AcqRel);
    // A message was reserved but its first block is not installed yet.
    if ((h >> SHIFT) != (t >> SHIFT)) {
      while (!block) {
        backoff.spin_heavy();
        block = head.value.block.exchange(nullptr, Ordering::AcqRel);
      }
    }
    while ((h >> SHIFT) != (t >> SHIFT)) {
      usize offset = (h >> SHIFT) % LAP;
      if (offset < BLOCK_CAP) {
        Slot<T> slot = block->slot(offset);
        slot.wait_write();
        std::destroy_at(slot.ptr());
      } else {
        Block<T>* next = block->wait_next();
        Block<T>::free(block);
        block = next;
      }
      h += usize(1) << SHIFT;
    }
    if (block) Block<T>::free(block);
    h &= ~MARK_BIT;
    head.value.index.store(h, Ordering::Release);
  }
};

}  // namespace hesk::sync::mpmc::list
