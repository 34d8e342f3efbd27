// The standard streams: line-buffered output, unbuffered error, buffered input; the printing
// entry points and the per-thread output capture. A closed descriptor 0, 1 or 2 (EBADF) acts
// as an empty input or a sink that takes everything.
#pragma once

#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/reentrant_lock.h"
#include "hesk/sys/pal/unix/stdio.h"
#include "hesk/thread/local.h"
#include "hesk/thread/shared.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"

namespace hesk::io::stdio {

class Stdin;
class Stdout;
class Stderr;
// The handles; standard input and output are created on first use.
HESK_EXPORT Stdin stdin_handle();
HESK_EXPORT Stdout stdout_handle();
HESK_EXPORT Stderr stderr_handle();

namespace detail {

// EBADF becomes success with `value`; every other outcome passes through.
template <class T>
inline Result<T> handle_ebadf(Result<T>&& r, T value) {
  if (HESK_UNLIKELY(r.is_err()) && ::hesk::sys::pal::unix::stdio::is_ebadf_err(r.error())) return keel::Ok(std::move(value));
  return std::move(r);
}

// "already borrowed: BorrowMutError"
[[noreturn]] HESK_EXPORT HESK_COLD void panic_already_borrowed(const keel::panic::Location& loc);

// The borrow-tracking cell inside the output locks: the value is lent to one operation at a
// time. borrow: -1 while lent out, 0 otherwise; a second borrow is the "already borrowed"
// panic.
template <class T>
class BorrowCell {
 public:
  constexpr explicit BorrowCell(T value) : borrow_(0), value_(std::move(value)) {}
  constexpr BorrowCell(BorrowCell&& o) : borrow_(0), value_(std::move(o.value_)) {}

  class RefMut {
   public:
    RefMut(const RefMut&) = delete;
    ~RefMut() { cell_->borrow_ = 0; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    friend class BorrowCell;
    explicit RefMut(BorrowCell* c) : cell_(c) {}
    BorrowCell* cell_;
  };

  // The lock guards hand out shared access; the borrow flag is what makes the mutation sound.
  RefMut borrow_mut(const keel::panic::Location& loc = HESK_CALLER) const {
    auto* self = const_cast<BorrowCell*>(this);
    if (HESK_UNLIKELY(self->borrow_ != 0)) panic_already_borrowed(loc);
    self->borrow_ = -1;
    return RefMut(self);
  }

 private:
  keel::isize borrow_;
  T value_;
};

}  // namespace detail

// --- Raw streams: descriptor calls plus the EBADF rule ----------------------------------

class StdinRaw : public Read<StdinRaw> {
 public:
  Result<usize> read(BytesMut buf) { return detail::handle_ebadf(sys_.read(buf), usize(0)); }
  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs) {
    return detail::handle_ebadf(sys_.read_vectored(bufs), usize(0));
  }
  Result<Unit> read_buf(BorrowedCursor cursor) { return detail::handle_ebadf(sys_.read_buf(cursor), Unit{}); }
  Result<usize> read_to_end(::alloc::Vec<u8>& buf) { return detail::handle_ebadf(sys_.read_to_end(buf), usize(0)); }
  Result<usize> read_to_string(::alloc::String& s) {
    return detail::handle_ebadf(append_to_string(s, [&](::alloc::Vec<u8>& v) { return sys_.read_to_end(v); }), usize(0));
  }

 private:
  ::hesk::sys::pal::unix::stdio::Stdin sys_;
};

template <class Sys>
class OutputRaw : public Write<OutputRaw<Sys>> {
 public:
  Result<usize> write(Bytes buf) { return detail::handle_ebadf(sys_.write(buf), buf.len); }
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs) {
    Result<usize> r = sys_.write_vectored(bufs);
    if (HESK_UNLIKELY(r.is_err()) && ::hesk::sys::pal::unix::stdio::is_ebadf_err(r.error())) {
      usize total = 0;
      for (const IoSlice& b : bufs) total += b.len();
      return keel::Ok(total);
    }
    return r;
  }
  // Nothing is buffered at this level.
  Result<Unit> flush() { return keel::Ok(); }
  Result<Unit> write_all(Bytes buf) { return detail::handle_ebadf(sys_.write_all(buf), Unit{}); }
  Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs) {
    return detail::handle_ebadf(sys_.write_all_vectored(bufs), Unit{});
  }
  Result<Unit> write_fmt(const keel::fmt::Arguments& args) {
    return detail::handle_ebadf(sys_.write_fmt(args), Unit{});
  }

 private:
  Sys sys_;
};
using StdoutRaw = OutputRaw<::hesk::sys::pal::unix::stdio::Stdout>;
using StderrRaw = OutputRaw<::hesk::sys::pal::unix::stdio::Stderr>;

// --- The globals ----------------------------------------------------------------------

namespace detail {
using StdinInner = sync::Mutex<BufReader<StdinRaw>>;
using StdoutInner = sync::ReentrantLock<BorrowCell<LineWriter<StdoutRaw>>>;
using StderrInner = sync::ReentrantLock<BorrowCell<StderrRaw>>;

// A mutex guard whether or not the mutex is poisoned.
template <class T>
sync::MutexGuard<T> lock_ignoring_poison(sync::Mutex<T>& m) {
  auto r = m.lock();
  if (r.is_ok()) return std::move(r.value());
  return std::move(r.error()).into_inner();
}
}  // namespace detail

// The standard-error global: constant-initialised, so usable at any time.
namespace stderr_global {
HESK_EXPORT extern detail::StderrInner INSTANCE;
}

// --- Standard input ---------------------------------------------------------------------

// Standard input locked for this thread (the mutex guard): a Read and BufRead over the
// 8192-byte buffer.
class StdinLock : public Read<StdinLock>, public BufRead<StdinLock> {
 public:
  Result<usize> read(BytesMut buf) { return inner_->read(buf); }
  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs) { return inner_->read_vectored(bufs); }
  Result<Unit> read_buf(BorrowedCursor cursor) { return inner_->read_buf(cursor); }
  Result<usize> read_to_end(::alloc::Vec<u8>& buf) { return inner_->read_to_end(buf); }
  Result<usize> read_to_string(::alloc::String& buf) { return inner_->read_to_string(buf); }
  Result<Unit> read_exact(BytesMut buf) { return inner_->read_exact(buf); }
  Result<Unit> read_buf_exact(BorrowedCursor cursor) { return inner_->read_buf_exact(cursor); }
  Result<Bytes> fill_buf() { return inner_->fill_buf(); }
  void consume(usize n) { inner_->consume(n); }
  // What is buffered already, without reading.
  Bytes buffer() const { return inner_->buffer(); }
  Result<usize> read_until(u8 delim, ::alloc::Vec<u8>& buf) { return inner_->read_until(delim, buf); }
  Result<usize> read_line(::alloc::String& buf) { return inner_->read_line(buf); }

  // StdinLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend class Stdin;
  explicit StdinLock(sync::MutexGuard<BufReader<StdinRaw>>&& g) : inner_(std::move(g)) {}
  sync::MutexGuard<BufReader<StdinRaw>> inner_;
};

// A handle to the process-wide standard input. Each operation locks the mutex for its
// duration; the lock is not re-entrant, so a thread that holds a StdinLock must not use the
// handle.
class Stdin : public Read<Stdin> {
 public:
  HESK_EXPORT StdinLock lock() const;
  // One line, with its line feed, appended as UTF-8; 0 at end of input.
  HESK_EXPORT Result<usize> read_line(::alloc::String& buf) const;
  // The lines of the input, over a lock that the iterator owns.
  Lines<StdinLock> lines() const { return Lines<StdinLock>(lock()); }
  // Bytes up to and including `delim` (or to end of input), appended; 0 at end of input.
  Result<usize> read_until(u8 delim, ::alloc::Vec<u8>& buf) const { return lock().read_until(delim, buf); }
  // The pieces of the input between `delim` bytes, over a lock that the iterator owns.
  Split<StdinLock> split(u8 delim) const { return Split<StdinLock>(lock(), delim); }

  HESK_EXPORT Result<usize> read(BytesMut buf);
  HESK_EXPORT Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs);
  HESK_EXPORT Result<Unit> read_buf(BorrowedCursor cursor);
  HESK_EXPORT Result<usize> read_to_end(::alloc::Vec<u8>& buf);
  HESK_EXPORT Result<usize> read_to_string(::alloc::String& buf);
  HESK_EXPORT Result<Unit> read_exact(BytesMut buf);
  HESK_EXPORT Result<Unit> read_buf_exact(BorrowedCursor cursor);

  // Stdin { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend Stdin stdin_handle();
  explicit Stdin(detail::StdinInner* g) : inner_(g) {}
  detail::StdinInner* inner_;
};

// --- Standard output and error ----------------------------------------------------------

// A locked output stream (the re-entrant guard). Each operation borrows the writer for its
// duration, write_fmt for the whole formatting run, so a write to the same stream from
// inside a formatting callback panics with "already borrowed".
template <class W>
class OutputLock : public Write<OutputLock<W>> {
 public:
  Result<usize> write(Bytes buf) { return inner_->borrow_mut()->write(buf); }
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs) { return inner_->borrow_mut()->write_vectored(bufs); }
  Result<Unit> flush() { return inner_->borrow_mut()->flush(); }
  Result<Unit> write_all(Bytes buf) { return inner_->borrow_mut()->write_all(buf); }
  Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs) { return inner_->borrow_mut()->write_all_vectored(bufs); }
  Result<Unit> write_fmt(const keel::fmt::Arguments& args) { return inner_->borrow_mut()->write_fmt(args); }

  explicit OutputLock(sync::ReentrantLockGuard<detail::BorrowCell<W>>&& g) : inner_(std::move(g)) {}

 private:
  sync::ReentrantLockGuard<detail::BorrowCell<W>> inner_;
};

class StdoutLock : public OutputLock<LineWriter<StdoutRaw>> {
 public:
  using OutputLock::OutputLock;
  // StdoutLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

class StderrLock : public OutputLock<StderrRaw> {
 public:
  using OutputLock::OutputLock;
  // StderrLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

// A handle to the process-wide standard output: a LineWriter with a 1024-byte buffer over
// descriptor 1, behind a re-entrant lock. Each operation locks for its duration; write_fmt
// holds the lock for the whole formatting run, so it is never interleaved with another
// thread's output.
class Stdout : public Write<Stdout> {
 public:
  StdoutLock lock() const { return StdoutLock(inner_->lock()); }
  HESK_EXPORT Result<usize> write(Bytes buf);
  HESK_EXPORT Result<usize> write_vectored(keel::Slice<const IoSlice> bufs);
  HESK_EXPORT Result<Unit> flush();
  HESK_EXPORT Result<Unit> write_all(Bytes buf);
  HESK_EXPORT Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs);
  HESK_EXPORT Result<Unit> write_fmt(const keel::fmt::Arguments& args);
  // Stdout { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend Stdout stdout_handle();
  explicit Stdout(detail::StdoutInner* g) : inner_(g) {}
  detail::StdoutInner* inner_;
};

// A handle to the process-wide standard error: descriptor 2, unbuffered, behind a re-entrant
// lock; every piece is written immediately.
class Stderr : public Write<Stderr> {
 public:
  StderrLock lock() const { return StderrLock(inner_->lock()); }
  HESK_EXPORT Result<usize> write(Bytes buf);
  HESK_EXPORT Result<usize> write_vectored(keel::Slice<const IoSlice> bufs);
  HESK_EXPORT Result<Unit> flush();
  HESK_EXPORT Result<Unit> write_all(Bytes buf);
  HESK_EXPORT Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs);
  HESK_EXPORT Result<Unit> write_fmt(const keel::fmt::Arguments& args);
  // Stderr { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend Stderr stderr_handle();
  explicit Stderr(detail::StderrInner* g) : inner_(g) {}
  detail::StderrInner* inner_;
};

// --- Output capture ----------------------------------------------------------------------

// A captured-output sink: a shared, mutex-protected byte vector. Printing on a thread goes
// into it instead of the real stream while it is installed with set_output_capture.
using LocalStream = thread::shared::Shared<sync::Mutex<::alloc::Vec<u8>>>;

// Set the first time any thread installs a sink; never cleared. Relaxed loads and stores.
HESK_EXPORT extern bool OUTPUT_CAPTURE_USED;

// Installs `sink` for the calling thread and returns the previous one. Panics when the
// thread's storage is already destroyed.
HESK_EXPORT keel::Option<LocalStream> set_output_capture(keel::Option<LocalStream> sink);
// As set_output_capture, but releases the sink and reports an AccessError when the thread's
// storage is already destroyed.
HESK_EXPORT keel::Result<keel::Option<LocalStream>, thread::AccessError> try_set_output_capture(
    keel::Option<LocalStream> sink);
// Writes the text into the calling thread's sink if one is installed; false otherwise.
HESK_EXPORT bool print_to_buffer_if_capture_used(const keel::fmt::Arguments& args);

// --- Printing -----------------------------------------------------------------------------

// The printing statements: to the capture sink if one is installed, else to the stream;
// a failure other than a closed descriptor panics with "failed printing to stdout: <error>"
// (or stderr).
HESK_EXPORT void _print(const keel::fmt::Arguments& args);
HESK_EXPORT void _eprint(const keel::fmt::Arguments& args);
// Capture if active, else standard error; errors are ignored.
HESK_EXPORT void attempt_print_to_stderr(const keel::fmt::Arguments& args);

// The exit-time cleanup: flushes standard output and makes it unbuffered from then on,
// without waiting for a lock that another thread holds.
HESK_EXPORT void cleanup();

}  // namespace hesk::io::stdio

namespace hesk::io {
using stdio::Stderr;
using stdio::StderrLock;
using stdio::Stdin;
using stdio::StdinLock;
using stdio::Stdout;
using stdio::StdoutLock;

inline Stdin stdin() { return stdio::stdin_handle(); }
inline Stdout stdout() { return stdio::stdout_handle(); }
inline Stderr stderr() { return stdio::stderr_handle(); }
}  // namespace hesk::io
