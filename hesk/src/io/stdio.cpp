// The standard streams, printing, the output capture and the exit-time cleanup.
#include "hesk/io/stdio.h"

#include <new>

#include "hesk/src/sys/sync/here.h"
#include "hesk/sync/once.h"
#include "keel/panicking.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/format.h"

namespace hesk::io::stdio {

// Capacities of the standard buffers.
constexpr usize STDIN_BUF_SIZE = 8192;
// Applies when standard output is first used by a handle or a print. If cleanup() comes first, it
// builds the writer with capacity 0 instead.
constexpr usize STDOUT_BUF_SIZE = 1024;

namespace detail {
// Passes the caller's location on, so the panic names the place of the second borrow and not this
// wrapper.
void panic_already_borrowed(const keel::panic::Location& loc) { keel::cell::panic_already_borrowed({}, loc); }
}  // namespace detail

namespace {

// A global created on first use that is never destroyed (the process ends with it alive);
// trivially destructible storage, so no exit-time destructor is registered.
template <class T>
class Global {
 public:
  // Only zeroes the bytes; no T exists until get_or_init has run make.
  constexpr Global() : storage_{} {}

  // The value, made by `make(storage)` on first use; *created tells whether this call made it.
  template <class F>
  T& get_or_init(F&& make, bool* created = nullptr) {
    // After the first use this check is the whole cost, and make is not called again.
    if (HESK_LIKELY(once_.is_completed())) return *ptr();
    once_.call_once_force(
        [&](sync::OnceState&) {
          // make must construct a T at exactly this address, since ptr() later treats the storage
          // as one.
          make(static_cast<void*>(storage_));
          // Written only when this call did the creating and never set to false, so the caller
          // must start it at false.
          if (created) *created = true;
        },
        HESK_CALLER);
    return *ptr();
  }

 private:
  // Valid only once make has finished. The launder is needed because the storage is declared as
  // bytes while the object in it was made by placement new.
  T* ptr() { return std::launder(reinterpret_cast<T*>(storage_)); }
  sync::Once once_;
  alignas(T) unsigned char storage_[sizeof(T)];
};

Global<detail::StdinInner> STDIN;
Global<detail::StdoutInner> STDOUT;

detail::StdinInner& stdin_global() {
  return STDIN.get_or_init([](void* p) { new (p) detail::StdinInner(BufReader<StdinRaw>(STDIN_BUF_SIZE, StdinRaw{})); });
}

// Shared by stdout_global() and cleanup(), so whichever comes first builds the same type and only
// the capacity differs.
void make_stdout(void* p, usize capacity) {
  new (p) detail::StdoutInner(detail::BorrowCell<LineWriter<StdoutRaw>>(LineWriter<StdoutRaw>(capacity, StdoutRaw{})));
}

detail::StdoutInner& stdout_global() {
  return STDOUT.get_or_init([](void* p) { make_stdout(p, STDOUT_BUF_SIZE); });
}

// Prints the name alone and takes no lock, so formatting a handle for debugging cannot block on a
// stream that is in use.
keel::fmt::Result fmt_opaque(keel::fmt::Formatter& f, keel::Str name) { return f.debug_struct(name).finish_non_exhaustive(); }

}  // namespace

namespace stderr_global {
// Standard error has no buffer to allocate, so it is initialized at compile time and needs no
// first-use step, unlike STDIN and STDOUT.
constinit detail::StderrInner INSTANCE{detail::BorrowCell<StderrRaw>(StderrRaw{})};
}

// --- Standard input ---------------------------------------------------------------------

Stdin stdin_handle() { return Stdin(&stdin_global()); }

// Poison is ignored, so a panic in a thread that held the lock does not make standard input
// unusable for the others.
StdinLock Stdin::lock() const { return StdinLock(detail::lock_ignoring_poison(*inner_)); }

// The temporary lock lasts until the end of the statement, so one call is not mixed with other
// threads' reads. Between two calls another thread may take input; a caller that needs consecutive
// reads should hold one lock().
Result<usize> Stdin::read_line(alloc::String& buf) const { return lock().read_line(buf); }
Result<usize> Stdin::read(BytesMut buf) { return lock().read(buf); }
Result<usize> Stdin::read_vectored(keel::Slice<IoSliceMut> bufs) { return lock().read_vectored(bufs); }
Result<Unit> Stdin::read_buf(BorrowedCursor cursor) { return lock().read_buf(cursor); }
Result<usize> Stdin::read_to_end(alloc::Vec<u8>& buf) { return lock().read_to_end(buf); }
Result<usize> Stdin::read_to_string(alloc::String& buf) { return lock().read_to_string(buf); }
Result<Unit> Stdin::read_exact(BytesMut buf) { return lock().read_exact(buf); }
Result<Unit> Stdin::read_buf_exact(BorrowedCursor cursor) { return lock().read_buf_exact(cursor); }
keel::fmt::Result Stdin::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stdin"); }
keel::fmt::Result StdinLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StdinLock"); }

// --- Standard output and error ----------------------------------------------------------

Stdout stdout_handle() { return Stdout(&stdout_global()); }

Result<usize> Stdout::write(Bytes buf) { return lock().write(buf); }
Result<usize> Stdout::write_vectored(keel::Slice<const IoSlice> bufs) { return lock().write_vectored(bufs); }
Result<Unit> Stdout::flush() { return lock().flush(); }
Result<Unit> Stdout::write_all(Bytes buf) { return lock().write_all(buf); }
Result<Unit> Stdout::write_all_vectored(keel::Slice<IoSlice> bufs) { return lock().write_all_vectored(bufs); }
// One lock covers the whole formatted message, so pieces printed by other threads cannot land
// between its parts.
Result<Unit> Stdout::write_fmt(const keel::fmt::Arguments& args) { return lock().write_fmt(args); }
keel::fmt::Result Stdout::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stdout"); }
keel::fmt::Result StdoutLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StdoutLock"); }

Stderr stderr_handle() { return Stderr(&stderr_global::INSTANCE); }

Result<usize> Stderr::write(Bytes buf) { return lock().write(buf); }
Result<usize> Stderr::write_vectored(keel::Slice<const IoSlice> bufs) { return lock().write_vectored(bufs); }
Result<Unit> Stderr::flush() { return lock().flush(); }
Result<Unit> Stderr::write_all(Bytes buf) { return lock().write_all(buf); }
Result<Unit> Stderr::write_all_vectored(keel::Slice<IoSlice> bufs) { return lock().write_all_vectored(bufs); }
Result<Unit> Stderr::write_fmt(const keel::fmt::Arguments& args) { return lock().write_fmt(args); }
keel::fmt::Result Stderr::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "Stderr"); }
keel::fmt::Result StderrLock::fmt_debug(keel::fmt::Formatter& f) const { return fmt_opaque(f, "StderrLock"); }

// --- Output capture ---------------------------------------------------------------------

bool OUTPUT_CAPTURE_USED = false;

namespace {
// The calling thread's sink; destroyed (releasing its reference) when the thread exits.
HESK_THREAD_LOCAL(keel::Option<LocalStream>, OUTPUT_CAPTURE, keel::None);
}  // namespace

keel::Result<keel::Option<LocalStream>, thread::AccessError> try_set_output_capture(keel::Option<LocalStream> sink) {
  // Clearing a capture that was never set up in the process returns at once, without touching the
  // thread-local slot.
  if (sink.is_none() && !__atomic_load_n(&OUTPUT_CAPTURE_USED, __ATOMIC_RELAXED))
    return keel::Ok(keel::Option<LocalStream>());
  // The flag is process-wide and is raised before the slot is filled. Relaxed order is enough
  // because the slot belongs to the calling thread, which sees its own earlier store.
  __atomic_store_n(&OUTPUT_CAPTURE_USED, true, __ATOMIC_RELAXED);
  auto r = OUTPUT_CAPTURE.try_with([&](keel::Option<LocalStream>& slot) {
    keel::Option<LocalStream> prev = slot.take();
    slot = std::move(sink);
    return prev;
  });
  if (r.is_err()) {
    // The closure did not run because the slot is no longer accessible, so sink still holds its
    // reference; it is released here.
    sink.reset();
    return keel::Err(thread::AccessError{});
  }
  return keel::Ok(std::move(r.value()));
}

keel::Option<LocalStream> set_output_capture(keel::Option<LocalStream> sink) {
  auto r = try_set_output_capture(std::move(sink));
  // The panicking form of try_set_output_capture, for callers that cannot run while thread-local
  // values are being destroyed.
  if (HESK_UNLIKELY(r.is_err())) thread::local::panic_access_error(HESK_LIB_HERE);
  return std::move(r.value());
}

bool print_to_buffer_if_capture_used(const keel::fmt::Arguments& args) {
  if (HESK_LIKELY(!__atomic_load_n(&OUTPUT_CAPTURE_USED, __ATOMIC_RELAXED))) return false;
  auto r = OUTPUT_CAPTURE.try_with([&](keel::Option<LocalStream>& slot) {
    // Out of the slot while writing: printing from inside the formatting goes to the real
    // stream instead of re-entering the sink. If the formatting unwinds, the reference is
    // released and the slot stays empty.
    keel::Option<LocalStream> sink = slot.take();
    // The flag may have been raised by another thread; with no sink of its own, this thread prints
    // to the real stream.
    if (sink.is_none()) return false;
    {
      // The inner scope unlocks the buffer before sink is moved back into the slot.
      auto guard = detail::lock_ignoring_poison(**sink);
      write_fmt_to_vec(*guard, args);
    }
    slot = std::move(sink);
    return true;
  });
  // An inaccessible slot, as during thread exit, counts as not captured, so the text still reaches
  // the real stream.
  return r.is_ok() && r.value();
}

// --- Printing -----------------------------------------------------------------------------

namespace {

[[noreturn]] HESK_COLD void print_failed(keel::Str label, const Error& e, const keel::panic::Location& loc) {
  keel::panicking::panic_fmt(keel::fmt::format_args<"failed printing to {}: {}">(label, e), loc);
}

}  // namespace

void _print(const keel::fmt::Arguments& args) {
  // A captured message never reaches standard output, and so cannot fail with its errors.
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = StdoutLock(stdout_global().lock()).write_fmt(args);
  // A failed print panics here instead of returning an error, since the function has no result.
  if (HESK_UNLIKELY(r.is_err())) print_failed("stdout", r.error(), HESK_LIB_HERE);
}

void _eprint(const keel::fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = StderrLock(stderr_global::INSTANCE.lock()).write_fmt(args);
  if (HESK_UNLIKELY(r.is_err())) print_failed("stderr", r.error(), HESK_LIB_HERE);
}

void attempt_print_to_stderr(const keel::fmt::Arguments& args) {
  // Captures like _eprint, but the result of the write below is discarded, so a broken standard
  // error does not cause a panic.
  if (print_to_buffer_if_capture_used(args)) return;
  (void)StderrLock(stderr_global::INSTANCE.lock()).write_fmt(args);
}

// --- Exit-time cleanup --------------------------------------------------------------------

void cleanup() {
  bool created = false;
  // If nothing has used standard output yet, this installs a writer with capacity 0, so later
  // output is not left waiting in a buffer that nobody flushes.
  detail::StdoutInner& g = STDOUT.get_or_init([](void* p) { make_stdout(p, 0); }, &created);
  // A writer made just now holds no pending text, so there is nothing to flush.
  if (created) return;
  // Never wait: if another thread is printing, standard output is left as it is.
  auto guard = g.try_lock();
  if (guard.is_none()) return;
  // Destroying the old writer flushes it (unless its inner writer panicked), ignoring errors.
  *(*guard)->borrow_mut(HESK_LIB_HERE) = LineWriter<StdoutRaw>(0, StdoutRaw{});
}

}  // namespace hesk::io::stdio
