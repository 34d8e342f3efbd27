// The standard streams: line-buffered output, unbuffered error, buffered input; the printing
// entry points and the per-thread output capture. A closed descriptor 0, 1 or 2 (EBADF) acts
// as an empty input or a sink that takes everything.
#pragma once

#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/io/read.h"
#include "hesk/io/write.h"
#include "hesk/sys/pal/unix/stdio.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/result.h"

namespace hesk::io::stdio {

namespace detail {
struct StdinGlobal;
struct StdoutGlobal;
struct StderrGlobal;
struct Sink;

// EBADF becomes success with `value`; every other outcome passes through.
template <class T>
inline Result<T> handle_ebadf(Result<T>&& r, T value) {
  if (HESK_UNLIKELY(r.is_err()) && ::hesk::sys::pal::unix::stdio::is_ebadf_err(r.error())) return keel::Ok(std::move(value));
  return std::move(r);
}
}  // namespace detail

class Stdin;
class Stdout;
class Stderr;
// The handles; standard input and output are created on first use.
HESK_EXPORT Stdin stdin_handle();
HESK_EXPORT Stdout stdout_handle();
HESK_EXPORT Stderr stderr_handle();

// --- Raw streams: descriptor calls plus the EBADF rule ----------------------------------

class StdinRaw : public Read<StdinRaw> {
 public:
  Result<usize> read(BytesMut buf) { return detail::handle_ebadf(sys_.read(buf), usize(0)); }
  Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs) {
    return detail::handle_ebadf(sys_.read_vectored(bufs), usize(0));
  }
  Result<Unit> read_buf(BorrowedCursor cursor) { return detail::handle_ebadf(sys_.read_buf(cursor), Unit{}); }
  Result<usize> read_to_end(alloc::Vec<u8>& buf) { return detail::handle_ebadf(sys_.read_to_end(buf), usize(0)); }
  Result<usize> read_to_string(alloc::String& s) {
    return detail::handle_ebadf(append_to_string(s, [&](alloc::Vec<u8>& v) { return sys_.read_to_end(v); }), usize(0));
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

// --- Standard input ---------------------------------------------------------------------

class StdinLock;

// A handle to the process-wide standard input (an 8192-byte BufReader behind a mutex). Each
// operation locks for its duration; the lock is not re-entrant, so a thread that holds a
// StdinLock must not use the handle.
class Stdin : public Read<Stdin> {
 public:
  HESK_EXPORT StdinLock lock() const;
  // One line, with its line feed, appended as UTF-8; 0 at end of input.
  HESK_EXPORT Result<usize> read_line(alloc::String& buf) const;
  // The lines of the input, over a lock that the iterator owns.
  inline Lines<StdinLock> lines() const;

  HESK_EXPORT Result<usize> read(BytesMut buf);
  HESK_EXPORT Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs);
  HESK_EXPORT Result<Unit> read_buf(BorrowedCursor cursor);
  HESK_EXPORT Result<usize> read_to_end(alloc::Vec<u8>& buf);
  HESK_EXPORT Result<usize> read_to_string(alloc::String& buf);
  HESK_EXPORT Result<Unit> read_exact(BytesMut buf);
  HESK_EXPORT Result<Unit> read_buf_exact(BorrowedCursor cursor);

  // Stdin { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend Stdin stdin_handle();
  explicit Stdin(detail::StdinGlobal* g) : inner_(g) {}
  detail::StdinGlobal* inner_;
};

// Standard input locked for this thread: a Read and BufRead over its buffer.
class StdinLock : public Read<StdinLock>, public BufRead<StdinLock> {
 public:
  StdinLock(StdinLock&& o) noexcept : inner_(o.inner_), panicking_(o.panicking_) { o.inner_ = nullptr; }
  StdinLock(const StdinLock&) = delete;
  ~StdinLock() {
    if (inner_) release(inner_, panicking_);
  }

  HESK_EXPORT Result<usize> read(BytesMut buf);
  HESK_EXPORT Result<usize> read_vectored(keel::Slice<IoSliceMut> bufs);
  HESK_EXPORT Result<Unit> read_buf(BorrowedCursor cursor);
  HESK_EXPORT Result<usize> read_to_end(alloc::Vec<u8>& buf);
  HESK_EXPORT Result<usize> read_to_string(alloc::String& buf);
  HESK_EXPORT Result<Unit> read_exact(BytesMut buf);
  HESK_EXPORT Result<Unit> read_buf_exact(BorrowedCursor cursor);
  HESK_EXPORT Result<Bytes> fill_buf();
  HESK_EXPORT void consume(usize n);
  HESK_EXPORT Result<usize> read_until(u8 delim, alloc::Vec<u8>& buf);
  HESK_EXPORT Result<usize> read_line(alloc::String& buf);

  // StdinLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend class Stdin;
  StdinLock(detail::StdinGlobal* g, bool panicking) : inner_(g), panicking_(panicking) {}
  // Unlocks, poisoning the mutex if a panic began while the lock was held.
  HESK_EXPORT static void release(detail::StdinGlobal* g, bool was_panicking);
  detail::StdinGlobal* inner_;
  bool panicking_;
};

inline Lines<StdinLock> Stdin::lines() const { return Lines<StdinLock>(lock()); }

// --- Standard output and error ----------------------------------------------------------

class StdoutLock;
class StderrLock;

// A handle to the process-wide standard output: a LineWriter with a 1024-byte buffer over
// descriptor 1, behind a re-entrant lock. Each operation locks for its duration; write_fmt
// holds the lock for the whole formatting run.
class Stdout : public Write<Stdout> {
 public:
  HESK_EXPORT StdoutLock lock() const;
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
  explicit Stdout(detail::StdoutGlobal* g) : inner_(g) {}
  detail::StdoutGlobal* inner_;
};

// Standard output locked by this thread (re-entrantly). Each operation borrows the writer
// for its duration; a write from inside another write on the same thread panics with
// "already borrowed".
class StdoutLock : public Write<StdoutLock> {
 public:
  StdoutLock(StdoutLock&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  StdoutLock(const StdoutLock&) = delete;
  ~StdoutLock() {
    if (inner_) release(inner_);
  }
  HESK_EXPORT Result<usize> write(Bytes buf);
  HESK_EXPORT Result<usize> write_vectored(keel::Slice<const IoSlice> bufs);
  HESK_EXPORT Result<Unit> flush();
  HESK_EXPORT Result<Unit> write_all(Bytes buf);
  HESK_EXPORT Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs);
  HESK_EXPORT Result<Unit> write_fmt(const keel::fmt::Arguments& args);
  // StdoutLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend class Stdout;
  explicit StdoutLock(detail::StdoutGlobal* g) : inner_(g) {}
  HESK_EXPORT static void release(detail::StdoutGlobal* g);
  detail::StdoutGlobal* inner_;
};

// A handle to the process-wide standard error: descriptor 2, unbuffered, behind a re-entrant
// lock; every piece is written immediately.
class Stderr : public Write<Stderr> {
 public:
  HESK_EXPORT StderrLock lock() const;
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
  explicit Stderr(detail::StderrGlobal* g) : inner_(g) {}
  detail::StderrGlobal* inner_;
};

class StderrLock : public Write<StderrLock> {
 public:
  StderrLock(StderrLock&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  StderrLock(const StderrLock&) = delete;
  ~StderrLock() {
    if (inner_) release(inner_);
  }
  HESK_EXPORT Result<usize> write(Bytes buf);
  HESK_EXPORT Result<usize> write_vectored(keel::Slice<const IoSlice> bufs);
  HESK_EXPORT Result<Unit> flush();
  HESK_EXPORT Result<Unit> write_all(Bytes buf);
  HESK_EXPORT Result<Unit> write_all_vectored(keel::Slice<IoSlice> bufs);
  HESK_EXPORT Result<Unit> write_fmt(const keel::fmt::Arguments& args);
  // StderrLock { .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  friend class Stderr;
  explicit StderrLock(detail::StderrGlobal* g) : inner_(g) {}
  HESK_EXPORT static void release(detail::StderrGlobal* g);
  detail::StderrGlobal* inner_;
};

// The standard-error global, constant-initialised (so usable at any time).
namespace stderr_global {
HESK_EXPORT extern detail::StderrGlobal INSTANCE;
}

// --- Output capture ----------------------------------------------------------------------

// A shared, lockable byte vector that printing on a thread goes to instead of the real
// stream once installed with set_output_capture. Copies share the same bytes.
class LocalStream {
 public:
  // A new empty sink.
  HESK_EXPORT static LocalStream make();
  LocalStream(LocalStream&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  LocalStream& operator=(LocalStream&& o) noexcept {
    if (this != &o) {
      if (p_) release(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  LocalStream(const LocalStream&) = delete;
  ~LocalStream() {
    if (p_) release(p_);
  }
  HESK_EXPORT LocalStream clone() const;
  bool same_as(const LocalStream& o) const { return p_ == o.p_; }

  // The sink's bytes, locked for the guard's lifetime (poisoning is ignored).
  class Guard {
   public:
    Guard(Guard&& o) noexcept : p_(o.p_), panicking_(o.panicking_) { o.p_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (p_) unlock(p_, panicking_);
    }
    HESK_EXPORT alloc::Vec<u8>& bytes() const;

   private:
    friend class LocalStream;
    Guard(detail::Sink* p, bool panicking) : p_(p), panicking_(panicking) {}
    detail::Sink* p_;
    bool panicking_;
  };
  HESK_EXPORT Guard lock() const;
  // Moves the captured bytes out, leaving the sink empty.
  HESK_EXPORT alloc::Vec<u8> take() const;

  // The raw handle transfer used by the capture slot.
  detail::Sink* into_raw() && {
    detail::Sink* p = p_;
    p_ = nullptr;
    return p;
  }
  static LocalStream from_raw(detail::Sink* p) { return LocalStream(p); }

 private:
  explicit LocalStream(detail::Sink* p) : p_(p) {}
  HESK_EXPORT static void release(detail::Sink* p);
  HESK_EXPORT static void unlock(detail::Sink* p, bool was_panicking);
  detail::Sink* p_;
};

// The error of a thread-local access during or after the thread's storage is destroyed.
struct AccessError {
  // AccessError
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  // "already destroyed"
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
};

// Set the first time any thread installs a sink; never cleared. Relaxed loads and stores.
HESK_EXPORT extern bool OUTPUT_CAPTURE_USED;

// Installs `sink` for the calling thread and returns the previous one. Panics when the
// thread's storage is already destroyed.
HESK_EXPORT keel::Option<LocalStream> set_output_capture(keel::Option<LocalStream> sink);
// As set_output_capture, but reports the destroyed storage as an AccessError.
HESK_EXPORT keel::Result<keel::Option<LocalStream>, AccessError> try_set_output_capture(keel::Option<LocalStream> sink);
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
