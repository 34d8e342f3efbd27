// The standard streams, printing, the output capture and the exit-time cleanup.
#include "hesk/io/stdio.h"

#include <pthread.h>

#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/src/io/stdio_sync.h"
#include "keel/panicking.h"
#include "keel/src/io/debug_fields.h"

namespace hesk::io::stdio {

// Capacities of the standard buffers.
constexpr usize STDIN_BUF_SIZE = 8192;
constexpr usize STDOUT_BUF_SIZE = 1024;

namespace detail {

struct StdinGlobal {
  sync::Mutex<BufReader<StdinRaw>> mutex;
};

using StdoutWriter = LineWriter<StdoutRaw>;
struct StdoutGlobal {
  sync::ReentrantLock<sync::BorrowCell<StdoutWriter>> lock;
};

struct StderrGlobal {
  sync::ReentrantLock<sync::BorrowCell<StderrRaw>> lock;
};

// A captured-output sink: a reference count and a mutex-protected byte vector.
struct Sink {
  usize refs;
  sync::Mutex<alloc::Vec<u8>> bytes;
};

}  // namespace detail

namespace sync {
void lock_count_overflow() { keel::panicking::panic("lock count overflow in reentrant mutex"); }
void already_borrowed() { keel::panicking::panic("already borrowed: BorrowMutError"); }
}  // namespace sync

namespace {

sync::OnceCell<detail::StdinGlobal> STDIN;
sync::OnceCell<detail::StdoutGlobal> STDOUT;

detail::StdinGlobal& stdin_global() {
  return STDIN.get_or_init(
      [](void* p) { new (p) detail::StdinGlobal{sync::Mutex<BufReader<StdinRaw>>(STDIN_BUF_SIZE, StdinRaw{})}; });
}

void make_stdout(void* p, usize capacity) {
  new (p) detail::StdoutGlobal{
      sync::ReentrantLock<sync::BorrowCell<detail::StdoutWriter>>(detail::StdoutWriter(capacity, StdoutRaw{}))};
}

detail::StdoutGlobal& stdout_global() {
  return STDOUT.get_or_init([](void* p) { make_stdout(p, STDOUT_BUF_SIZE); });
}

keel::fmt::Result fmt_opaque(keel::fmt::Formatter& f, keel::Str name) {
  return keel::io::debug_fields::write_struct(f, name, nullptr, 0, true);
}

}  // namespace

namespace stderr_global {
detail::StderrGlobal INSTANCE{sync::ReentrantLock<sync::BorrowCell<StderrRaw>>(StderrRaw{})};
}

// --- Standard input ---------------------------------------------------------------------

namespace {

// Locks standard input for one operation; releases with poisoning like a guard.
class InputGuard {
 public:
  explicit InputGuard(detail::StdinGlobal* g) : g_(g), panicking_(hesk::thread::panicking()) { g_->mutex.lock_raw(); }
  InputGuard(const InputGuard&) = delete;
  ~InputGuard() { g_->mutex.unlock_raw(panicking_); }
  BufReader<StdinRaw>& reader() const { return g_->mutex.value(); }

 private:
  detail::StdinGlobal* g_;
  bool panicking_;
};

}  // namespace

Stdin stdin_handle() { return Stdin(&stdin_global()); }

StdinLock Stdin::lock() const {
  bool panicking = hesk::thread::panicking();
  inner_->mutex.lock_raw();
  return StdinLock(inner_, panicking);
}

void StdinLock::release(detail::StdinGlobal* g, bool was_panicking) { g->mutex.unlock_raw(was_panicking); }

Result<usize> Stdin::read_line(alloc::String& buf) const {
  InputGuard g(inner_);
  return g.reader().read_line(buf);
}
Result<usize> Stdin::read(BytesMut buf) {
  InputGuard g(inner_);
  return g.reader().read(buf);
}
Result<usize> Stdin::read_vectored(keel::Slice<IoSliceMut> bufs) {
  InputGuard g(inner_);
  return g.reader().read_vectored(bufs);
}
Result<Unit> Stdin::read_buf(BorrowedCursor cursor) {
  InputGuard g(inner_);
  return g.reader().read_buf(cursor);
}
Result<usize> Stdin::read_to_end(alloc::Vec<u8>& buf) {
  InputGuard g(inner_);
  return g.reader().read_to_end(buf);
}
Result<usize> Stdin::read_to_string(alloc::String& buf) {
  InputGuard g(inner_);
  return g.reader().read_to_string(buf);
}
Result<Unit> Stdin::read_exact(BytesMut buf) {
  InputGuard g(inner_);
  return g.reader().read_exact(buf);
}
Result<Unit> Stdin::read_buf_exact(BorrowedCursor cursor) {
  InputGuard g(inner_);
  return g.reader().read_buf_exact(cursor);
}
keel::fmt::Result Stdin::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stdin"); }

Result<usize> StdinLock::read(BytesMut buf) { return inner_->mutex.value().read(buf); }
Result<usize> StdinLock::read_vectored(keel::Slice<IoSliceMut> bufs) { return inner_->mutex.value().read_vectored(bufs); }
Result<Unit> StdinLock::read_buf(BorrowedCursor cursor) { return inner_->mutex.value().read_buf(cursor); }
Result<usize> StdinLock::read_to_end(alloc::Vec<u8>& buf) { return inner_->mutex.value().read_to_end(buf); }
Result<usize> StdinLock::read_to_string(alloc::String& buf) { return inner_->mutex.value().read_to_string(buf); }
Result<Unit> StdinLock::read_exact(BytesMut buf) { return inner_->mutex.value().read_exact(buf); }
Result<Unit> StdinLock::read_buf_exact(BorrowedCursor cursor) { return inner_->mutex.value().read_buf_exact(cursor); }
Result<Bytes> StdinLock::fill_buf() { return inner_->mutex.value().fill_buf(); }
void StdinLock::consume(usize n) { inner_->mutex.value().consume(n); }
Result<usize> StdinLock::read_until(u8 delim, alloc::Vec<u8>& buf) { return inner_->mutex.value().read_until(delim, buf); }
Result<usize> StdinLock::read_line(alloc::String& buf) { return inner_->mutex.value().read_line(buf); }
keel::fmt::Result StdinLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StdinLock"); }

// --- Standard output and error ----------------------------------------------------------

namespace {

// One operation on a locked stream: borrow the writer for its duration. These are the
// library-internal forms that the exported members and the printing path share.
template <class G>
struct Locked : Write<Locked<G>> {
  G* g;
  Result<usize> write(Bytes b) { return g->lock.value().borrow_mut()->write(b); }
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs) { return g->lock.value().borrow_mut()->write_vectored(bufs); }
  Result<Unit> flush() { return g->lock.value().borrow_mut()->flush(); }
  Result<Unit> write_all(Bytes b) { return g->lock.value().borrow_mut()->write_all(b); }
  Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs) {
    return g->lock.value().borrow_mut()->write_all_vectored(bufs);
  }
  // One borrow for the whole formatting run: a write to the same stream from inside a
  // formatting callback finds the writer borrowed.
  Result<Unit> write_fmt(const keel::fmt::Arguments& args) { return g->lock.value().borrow_mut()->write_fmt(args); }
};

// Takes the stream's re-entrant lock for one call.
template <class G>
struct Held {
  explicit Held(G* g) : guard(g->lock.lock()), locked{{}, g} {}
  typename decltype(G::lock)::Guard guard;
  Locked<G> locked;
};

template <class G>
Locked<G> locked(G* g) {
  return Locked<G>{{}, g};
}

}  // namespace

Stdout stdout_handle() { return Stdout(&stdout_global()); }

StdoutLock Stdout::lock() const {
  (void)inner_->lock.lock().release();
  return StdoutLock(inner_);
}
void StdoutLock::release(detail::StdoutGlobal* g) { g->lock.unlock(); }

Result<usize> Stdout::write(Bytes buf) { return Held(inner_).locked.write(buf); }
Result<usize> Stdout::write_vectored(keel::Slice<const IoSlice> bufs) { return Held(inner_).locked.write_vectored(bufs); }
Result<Unit> Stdout::flush() { return Held(inner_).locked.flush(); }
Result<Unit> Stdout::write_all(Bytes buf) { return Held(inner_).locked.write_all(buf); }
Result<Unit> Stdout::write_all_vectored(keel::Slice<IoSlice> bufs) { return Held(inner_).locked.write_all_vectored(bufs); }
Result<Unit> Stdout::write_fmt(const keel::fmt::Arguments& args) { return Held(inner_).locked.write_fmt(args); }
keel::fmt::Result Stdout::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stdout"); }

Result<usize> StdoutLock::write(Bytes buf) { return locked(inner_).write(buf); }
Result<usize> StdoutLock::write_vectored(keel::Slice<const IoSlice> bufs) { return locked(inner_).write_vectored(bufs); }
Result<Unit> StdoutLock::flush() { return locked(inner_).flush(); }
Result<Unit> StdoutLock::write_all(Bytes buf) { return locked(inner_).write_all(buf); }
Result<Unit> StdoutLock::write_all_vectored(keel::Slice<IoSlice> bufs) { return locked(inner_).write_all_vectored(bufs); }
Result<Unit> StdoutLock::write_fmt(const keel::fmt::Arguments& args) { return locked(inner_).write_fmt(args); }
keel::fmt::Result StdoutLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StdoutLock"); }

Stderr stderr_handle() { return Stderr(&stderr_global::INSTANCE); }

StderrLock Stderr::lock() const {
  (void)inner_->lock.lock().release();
  return StderrLock(inner_);
}
void StderrLock::release(detail::StderrGlobal* g) { g->lock.unlock(); }

Result<usize> Stderr::write(Bytes buf) { return Held(inner_).locked.write(buf); }
Result<usize> Stderr::write_vectored(keel::Slice<const IoSlice> bufs) { return Held(inner_).locked.write_vectored(bufs); }
Result<Unit> Stderr::flush() { return Held(inner_).locked.flush(); }
Result<Unit> Stderr::write_all(Bytes buf) { return Held(inner_).locked.write_all(buf); }
Result<Unit> Stderr::write_all_vectored(keel::Slice<IoSlice> bufs) { return Held(inner_).locked.write_all_vectored(bufs); }
Result<Unit> Stderr::write_fmt(const keel::fmt::Arguments& args) { return Held(inner_).locked.write_fmt(args); }
keel::fmt::Result Stderr::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stderr"); }

Result<usize> StderrLock::write(Bytes buf) { return locked(inner_).write(buf); }
Result<usize> StderrLock::write_vectored(keel::Slice<const IoSlice> bufs) { return locked(inner_).write_vectored(bufs); }
Result<Unit> StderrLock::flush() { return locked(inner_).flush(); }
Result<Unit> StderrLock::write_all(Bytes buf) { return locked(inner_).write_all(buf); }
Result<Unit> StderrLock::write_all_vectored(keel::Slice<IoSlice> bufs) { return locked(inner_).write_all_vectored(bufs); }
Result<Unit> StderrLock::write_fmt(const keel::fmt::Arguments& args) { return locked(inner_).write_fmt(args); }
keel::fmt::Result StderrLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StderrLock"); }

// --- Output capture ---------------------------------------------------------------------

bool OUTPUT_CAPTURE_USED = false;

namespace {

// The calling thread's capture slot. state: 0 not yet initialised, 1 alive, 2 destroyed
// (the thread is exiting); the sink pointer owns one reference.
struct CaptureSlot {
  u8 state;
  detail::Sink* sink;
};
constexpr u8 SLOT_UNINIT = 0, SLOT_ALIVE = 1, SLOT_DESTROYED = 2;
thread_local CaptureSlot OUTPUT_CAPTURE{SLOT_UNINIT, nullptr};

// Thread exit destroys the slot through a key destructor registered on first use.
pthread_key_t CAPTURE_KEY;
pthread_once_t CAPTURE_KEY_ONCE = PTHREAD_ONCE_INIT;

void destroy_slot(void* p) {
  auto* slot = static_cast<CaptureSlot*>(p);
  slot->state = SLOT_DESTROYED;
  detail::Sink* sink = slot->sink;
  slot->sink = nullptr;
  if (sink) (void)LocalStream::from_raw(sink);
}
void make_capture_key() {
  if (pthread_key_create(&CAPTURE_KEY, &destroy_slot) != 0) keel::panicking::panic("failed to create the output-capture key");
}

// The slot, initialised if needed; null once the thread's storage is destroyed.
CaptureSlot* capture_slot() {
  CaptureSlot* slot = &OUTPUT_CAPTURE;
  if (HESK_LIKELY(slot->state == SLOT_ALIVE)) return slot;
  if (slot->state == SLOT_DESTROYED) return nullptr;
  pthread_once(&CAPTURE_KEY_ONCE, &make_capture_key);
  pthread_setspecific(CAPTURE_KEY, slot);
  slot->state = SLOT_ALIVE;
  return slot;
}

// Puts `sink` into the slot and returns what was there.
keel::Option<LocalStream> swap_slot(CaptureSlot* slot, keel::Option<LocalStream>&& sink) {
  detail::Sink* prev = slot->sink;
  slot->sink = sink.is_some() ? std::move(*sink).into_raw() : nullptr;
  if (prev) return LocalStream::from_raw(prev);
  return keel::None;
}

}  // namespace

LocalStream LocalStream::make() {
  auto* s = alloc::alloc::alloc_one<detail::Sink>();
  new (s) detail::Sink{1, sync::Mutex<alloc::Vec<u8>>()};
  return LocalStream(s);
}

LocalStream LocalStream::clone() const {
  __atomic_add_fetch(&p_->refs, 1, __ATOMIC_RELAXED);
  return LocalStream(p_);
}

void LocalStream::release(detail::Sink* p) {
  if (__atomic_sub_fetch(&p->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  p->~Sink();
  alloc::alloc::dealloc_one(p);
}

LocalStream::Guard LocalStream::lock() const {
  bool panicking = hesk::thread::panicking();
  p_->bytes.lock_raw();
  return Guard(p_, panicking);
}
void LocalStream::unlock(detail::Sink* p, bool was_panicking) { p->bytes.unlock_raw(was_panicking); }
alloc::Vec<u8>& LocalStream::Guard::bytes() const { return p_->bytes.value(); }

alloc::Vec<u8> LocalStream::take() const {
  Guard g = lock();
  return std::move(g.bytes());
}

keel::fmt::Result AccessError::fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("AccessError"); }
keel::fmt::Result AccessError::fmt_display(keel::fmt::Formatter& f) const { return f.write_str("already destroyed"); }

keel::Result<keel::Option<LocalStream>, AccessError> try_set_output_capture(keel::Option<LocalStream> sink) {
  if (sink.is_none() && !__atomic_load_n(&OUTPUT_CAPTURE_USED, __ATOMIC_RELAXED)) return keel::Ok(keel::Option<LocalStream>());
  __atomic_store_n(&OUTPUT_CAPTURE_USED, true, __ATOMIC_RELAXED);
  CaptureSlot* slot = capture_slot();
  if (slot == nullptr) {
    sink.reset();
    return keel::Err(AccessError{});
  }
  return keel::Ok(swap_slot(slot, std::move(sink)));
}

keel::Option<LocalStream> set_output_capture(keel::Option<LocalStream> sink) {
  auto r = try_set_output_capture(std::move(sink));
  if (r.is_err())
    keel::panicking::panic("cannot access a Thread Local Storage value during or after destruction: AccessError");
  return std::move(r.value());
}

bool print_to_buffer_if_capture_used(const keel::fmt::Arguments& args) {
  if (HESK_LIKELY(!__atomic_load_n(&OUTPUT_CAPTURE_USED, __ATOMIC_RELAXED))) return false;
  CaptureSlot* slot = capture_slot();
  if (slot == nullptr || slot->sink == nullptr) return false;
  // Out of the slot while writing: printing from inside the formatting goes to the real
  // stream instead of re-entering the sink. If the formatting unwinds, the reference is
  // dropped and the slot stays empty.
  LocalStream sink = LocalStream::from_raw(slot->sink);
  slot->sink = nullptr;
  {
    LocalStream::Guard g = sink.lock();
    write_fmt_to_vec(g.bytes(), args);
  }
  (void)swap_slot(slot, keel::Option<LocalStream>(std::move(sink)));
  return true;
}

// --- Printing -----------------------------------------------------------------------------

namespace {

keel::fmt::Result fmt_label(const void* v, keel::fmt::Formatter* f) { return f->pad(*static_cast<const keel::Str*>(v)); }
keel::fmt::Result fmt_error(const void* v, keel::fmt::Formatter* f) { return static_cast<const Error*>(v)->fmt_display(*f); }

[[noreturn]] HESK_COLD void print_failed(keel::Str label, const Error& e) {
  static const keel::Str pieces[2] = {"failed printing to ", ": "};
  keel::fmt::FormatArg args[2] = {keel::fmt::FormatArg::from_value(&label, &fmt_label),
                                  keel::fmt::FormatArg::from_value(&e, &fmt_error)};
  keel::panicking::panic_fmt(keel::fmt::Arguments{pieces, 2, args, 2, nullptr, 0});
}

}  // namespace

void _print(const keel::fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = Held(&stdout_global()).locked.write_fmt(args);
  if (HESK_UNLIKELY(r.is_err())) print_failed("stdout", r.error());
}

void _eprint(const keel::fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = Held(&stderr_global::INSTANCE).locked.write_fmt(args);
  if (HESK_UNLIKELY(r.is_err())) print_failed("stderr", r.error());
}

void attempt_print_to_stderr(const keel::fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  (void)Held(&stderr_global::INSTANCE).locked.write_fmt(args);
}

// --- Exit-time cleanup --------------------------------------------------------------------

void cleanup() {
  bool created = false;
  detail::StdoutGlobal& g = STDOUT.get_or_init([](void* p) { make_stdout(p, 0); }, &created);
  if (created) return;
  // Never wait: if another thread is printing, standard output is left as it is.
  keel::Option<decltype(g.lock)::Guard> guard = g.lock.try_lock();
  if (guard.is_none()) return;
  // Destroying the old writer flushes it (unless its inner writer panicked), ignoring errors.
  *g.lock.value().borrow_mut() = detail::StdoutWriter(0, StdoutRaw{});
}

}  // namespace hesk::io::stdio
