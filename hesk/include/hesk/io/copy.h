// hesk::io::copy: moves everything a reader gives into a writer. When both sides are
// descriptors (files, pipes, sockets, the standard streams, and buffered wrappers around
// them) the kernel moves the bytes (copy_file_range, splice or sendfile); otherwise, or when
// the kernel declines, an 8192-byte loop does.
#pragma once

#include <type_traits>

#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/io/read.h"
#include "hesk/io/stdio.h"
#include "hesk/io/util.h"
#include "hesk/io/write.h"
#include "hesk/sys/pal/unix/fd.h"
#include "hesk/sys/pal/unix/kernel_copy.h"

namespace hesk::io {

namespace kernel_copy = ::hesk::sys::pal::unix::kernel_copy;

// What a reader tells the kernel copy: `properties` (its descriptor and what it is; a
// moved-from descriptor owner panics there, at the caller's location) and
// `drain_to`, which hands bytes it has buffered already to the writer first. Specialised for
// every reader that has a descriptor; SUPPORTED is false for the rest.
template <class T>
struct CopyRead {
  static constexpr bool SUPPORTED = false;
};
// What a writer tells the kernel copy: `properties`, and `flush_before`, which empties its
// buffer so that the kernel's bytes land after it.
template <class T>
struct CopyWrite {
  static constexpr bool SUPPORTED = false;
};

namespace detail {

// A participant that is a descriptor and buffers nothing.
template <class T>
struct UnbufferedFd {
  static constexpr bool SUPPORTED = true;
  static kernel_copy::CopyParams properties(const T& t, keel::panic::Caller loc) {
    return kernel_copy::params_of(at::as_fd(t, loc).as_raw_fd());
  }
  template <class W>
  static Result<u64> drain_to(T&, W&, keel::panic::Caller) {
    return keel::Ok(u64{0});
  }
  static Result<Unit> flush_before(T&, keel::panic::Caller) { return keel::Ok(); }
};

// A standard stream: its descriptor number.
template <class T, int FD>
struct StdStream {
  static constexpr bool SUPPORTED = true;
  static kernel_copy::CopyParams properties(const T&, keel::panic::Caller) { return kernel_copy::params_of(FD); }
  static Result<Unit> flush_before(T& t, keel::panic::Caller loc) { return at::flush(t, loc); }
};

// The buffered bytes of a reader into the writer; the reader's buffer is then empty.
template <class W>
Result<u64> drain_buffer(Bytes buffered, W& w, keel::panic::Caller loc) {
  if (buffered.len == 0) return keel::Ok(u64{0});
  HESK_TRY_STMT(at::write_all(w, loc, buffered));
  return keel::Ok(u64(buffered.len));
}

// The user-space loop: 8192 bytes on the stack, Interrupted reads retried.
template <class R, class W>
Result<u64> stack_buffer_copy(R& reader, W& writer, keel::panic::Caller loc) {
  u8 buf[DEFAULT_BUF_SIZE];
  u64 total = 0;
  for (;;) {
    Result<usize> r = at::read(reader, loc, BytesMut(buf, DEFAULT_BUF_SIZE));
    if (r.is_err()) {
      if (is_interrupted(r.error())) continue;
      return keel::Err(std::move(r.error()));
    }
    if (r.value() == 0) return keel::Ok(total);
    HESK_TRY_STMT(at::write_all(writer, loc, Bytes(buf, r.value())));
    total += r.value();
  }
}

// Into a byte vector: reads land in its spare capacity, at least 8192 bytes at a time.
template <class R>
Result<u64> vec_copy(R& reader, VecWriter& writer, keel::panic::Caller loc) {
  ::alloc::Vec<u8>& v = writer.get_mut();
  u64 total = 0;
  for (;;) {
    // The spare capacity when it is larger than 8192 bytes, else 8192 bytes.
    usize chunk = v.capacity() - v.len();
    if (chunk <= DEFAULT_BUF_SIZE) {
      chunk = DEFAULT_BUF_SIZE;
      if (v.try_reserve(chunk).is_err()) return keel::Err(Error::from_kind(ErrorKind::OutOfMemory));
    }
    Result<usize> r = at::read(reader, loc, BytesMut(v.spare_capacity().ptr, chunk));
    if (r.is_err()) {
      if (is_interrupted(r.error())) continue;
      return keel::Err(std::move(r.error()));
    }
    if (r.value() == 0) return keel::Ok(total);
    v.set_len(v.len() + r.value());
    total += r.value();
  }
}

}  // namespace detail

template <>
struct CopyRead<fs::File> : detail::UnbufferedFd<fs::File> {};
template <>
struct CopyWrite<fs::File> : detail::UnbufferedFd<fs::File> {};
template <>
struct CopyRead<::hesk::sys::pal::unix::fd::FileDesc> : detail::UnbufferedFd<::hesk::sys::pal::unix::fd::FileDesc> {};
template <>
struct CopyWrite<::hesk::sys::pal::unix::fd::FileDesc> : detail::UnbufferedFd<::hesk::sys::pal::unix::fd::FileDesc> {};

template <>
struct CopyRead<StdinLock> {
  static constexpr bool SUPPORTED = true;
  static kernel_copy::CopyParams properties(const StdinLock&, keel::panic::Caller) { return kernel_copy::params_of(0); }
  template <class W>
  static Result<u64> drain_to(StdinLock& r, W& w, keel::panic::Caller loc) {
    Bytes buffered = r.buffer();
    HESK_TRY_LET(u64 n, detail::drain_buffer(buffered, w, loc));
    r.consume(buffered.len);
    return keel::Ok(n);
  }
};
template <>
struct CopyWrite<StdoutLock> : detail::StdStream<StdoutLock, 1> {};
template <>
struct CopyWrite<StderrLock> : detail::StdStream<StderrLock, 2> {};

template <class R>
struct CopyRead<BufReader<R>> {
  static constexpr bool SUPPORTED = CopyRead<R>::SUPPORTED;
  static kernel_copy::CopyParams properties(const BufReader<R>& r, keel::panic::Caller loc) {
    return CopyRead<R>::properties(r.get_ref(), loc);
  }
  template <class W>
  static Result<u64> drain_to(BufReader<R>& r, W& w, keel::panic::Caller loc) {
    HESK_TRY_LET(u64 n, detail::drain_buffer(r.buffer(), w, loc));
    r.discard_buffer();
    HESK_TRY_LET(u64 inner, CopyRead<R>::drain_to(r.get_mut(), w, loc));
    return keel::Ok(n + inner);
  }
};
template <class W>
struct CopyWrite<BufWriter<W>> {
  static constexpr bool SUPPORTED = CopyWrite<W>::SUPPORTED;
  static kernel_copy::CopyParams properties(const BufWriter<W>& w, keel::panic::Caller loc) {
    return CopyWrite<W>::properties(w.get_ref(), loc);
  }
  static Result<Unit> flush_before(BufWriter<W>& w, keel::panic::Caller loc) { return w.flush(loc); }
};
template <class W>
struct CopyWrite<LineWriter<W>> {
  static constexpr bool SUPPORTED = CopyWrite<W>::SUPPORTED;
  static kernel_copy::CopyParams properties(const LineWriter<W>& w, keel::panic::Caller loc) {
    return CopyWrite<W>::properties(w.get_ref(), loc);
  }
  static Result<Unit> flush_before(LineWriter<W>& w, keel::panic::Caller loc) { return w.flush(loc); }
};

// Copies until the reader ends; the number of bytes moved. Reads interrupted by a signal
// are retried; any other error ends the copy.
template <class R, class W>
Result<u64> copy(R& reader, W& writer, keel::panic::Caller loc = HESK_CALLER) {
  using CR = CopyRead<std::remove_cv_t<R>>;
  using CW = CopyWrite<std::remove_cv_t<W>>;
  if constexpr (CR::SUPPORTED && CW::SUPPORTED) {
    HESK_TRY_LET(u64 total, CR::drain_to(const_cast<std::remove_cv_t<R>&>(reader), writer, loc));
    HESK_TRY_STMT(CW::flush_before(const_cast<std::remove_cv_t<W>&>(writer), loc));
    kernel_copy::CopyResult r =
        kernel_copy::copy_fds(CR::properties(reader, loc), CW::properties(writer, loc), kernel_copy::MAX_COPY);
    total += r.written;
    if (r.kind == kernel_copy::CopyResult::Kind::Ended) return keel::Ok(total);
    // An interrupted kernel copy goes on in the loop, which retries the interrupted call.
    if (r.kind == kernel_copy::CopyResult::Kind::Error && !detail::is_interrupted(*r.error))
      return keel::Err(std::move(*r.error));
    HESK_TRY_LET(u64 rest, detail::stack_buffer_copy(reader, writer, loc));
    return keel::Ok(total + rest);
  } else if constexpr (std::is_same_v<std::remove_cv_t<W>, VecWriter>) {
    return detail::vec_copy(reader, writer, loc);
  } else {
    return detail::stack_buffer_copy(reader, writer, loc);
  }
}

}  // namespace hesk::io
