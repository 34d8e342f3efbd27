// BufReader, BufWriter and the line logic of LineWriter, against scripted inner streams.
#include <errno.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/io/util.h"
#include "hesk/panic.h"
#include "io_support.h"
#include "keel/panicking.h"
#include "unit/expect_panic.h"
#include "unit/support/render.h"

using hesk::io::BufReader;
using hesk::io::BufWriter;
using hesk::io::ErrorKind;
using hesk::io::IoSlice;
using hesk::io::IoSliceMut;
using hesk::io::LineWriter;
using io_support::ScriptedReader;
using io_support::ScriptedWriter;
using io_support::Step;
using io_support::bytes;
using io_support::str;

namespace {

// Runs BufReader, BufWriter and LineWriter over in-memory inner streams and checks both the data
// and the moment and size of each call that reaches the inner stream. Scripted streams record
// their calls and can be told to take only part of a request, return zero or fail, which exposes
// how the wrappers keep or drop buffered bytes. Other inner writers panic, to show that pending
// data is flushed on destruction but not written again after a panic. Expected call lists depend
// on the buffer capacity and on the preceding steps, so statements within a test cannot be
// reordered freely.
std::string pattern(size_t n) { return io_support::pattern(n, 'A', 26); }

// --- BufReader ------------------------------------------------------------------------

TEST(BufReader, LargeReadsBypassTheBuffer) {
  // No capacity is given, so the default applies, which the 8192-byte request below makes visible.
  // The 10000-byte read is larger than that and finds the buffer empty, so it goes to the inner
  // reader unchanged.
  BufReader<ScriptedReader> r(ScriptedReader(pattern(30000)));
  std::vector<keel::u8> big(10000);
  auto n = r.read(keel::BytesMut(big.data(), big.size()));
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(n.value(), 10000u);
  EXPECT_EQ(r.get_ref().calls, (std::vector<size_t>{10000}));

  // A small read fills the buffer once; later small reads come from it.
  keel::u8 small[10];
  ASSERT_TRUE(r.read(keel::BytesMut(small, 10)).is_ok());
  ASSERT_TRUE(r.read(keel::BytesMut(small, 1)).is_ok());
  // 10000 bytes went past the buffer and the first small read took 10, so this byte is at index
  // 10010 of the source.
  EXPECT_EQ(small[0], keel::u8(pattern(30000)[10010]));
  EXPECT_EQ(r.get_ref().calls, (std::vector<size_t>{10000, 8192}));
  EXPECT_EQ(r.buffer().len, 8192u - 11);

  // With data buffered even a large read is served from the buffer.
  n = r.read(keel::BytesMut(big.data(), big.size()));
  // The result is a short count: the read returns the 8181 buffered bytes and does not go on to
  // the inner reader for the rest.
  EXPECT_EQ(n.value(), 8192u - 11);
  EXPECT_EQ(r.get_ref().calls.size(), 2u);
}

TEST(BufReader, ConsumeStopsAtFilledAndErrorsDiscard) {
  // The script gives four bytes, then an EIO; once it is used up, the reader hands out the rest of
  // its data.
  BufReader<ScriptedReader> r(16, ScriptedReader("abcdef", {Step::take(4), Step::error(EIO)}));
  ASSERT_EQ(str(r.fill_buf().value()), "abcd");
  // Consuming more than is available is clamped to the four filled bytes, so the position cannot
  // pass the end of the data.
  r.consume(100);
  EXPECT_EQ(r.buffer().len, 0u);
  EXPECT_EQ(r.raw_buffer().pos(), r.raw_buffer().filled());
  auto e = r.fill_buf();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(*e.error().raw_os_error(), EIO);
  // A failed refill leaves the buffer empty, but the record of four initialized bytes survives,
  // since that memory was already written.
  EXPECT_EQ(r.raw_buffer().filled(), 0u);
  EXPECT_EQ(r.raw_buffer().initialized(), 4u);
  EXPECT_EQ(str(r.fill_buf().value()), "ef");

  // backshift moves the unread bytes to the front.
  BufReader<ScriptedReader> b(16, ScriptedReader("0123456789"));
  ASSERT_TRUE(b.fill_buf().is_ok());
  b.consume(4);
  // Of ten bytes four are consumed, so six remain. The initialized count drops from 10 to 6 as
  // well, because the shift moves that region down by four.
  b.raw_buffer().backshift();
  EXPECT_EQ(b.raw_buffer().pos(), 0u);
  EXPECT_EQ(b.raw_buffer().filled(), 6u);
  EXPECT_EQ(b.raw_buffer().initialized(), 6u);
  EXPECT_EQ(str(b.buffer()), "456789");
}

TEST(BufReader, ExactVectoredAndToEnd) {
  BufReader<ScriptedReader> r(8, ScriptedReader(pattern(40)));
  keel::u8 two[2];
  ASSERT_TRUE(r.read_exact(keel::BytesMut(two, 2)).is_ok());  // fills once
  ASSERT_TRUE(r.read_exact(keel::BytesMut(two, 2)).is_ok());  // from the buffer
  EXPECT_EQ(r.get_ref().calls.size(), 1u);
  keel::u8 six[6];
  // After this read the position in the source is 10: the refill brought bytes 8 to 15 and two of
  // them were used.
  ASSERT_TRUE(r.read_exact(keel::BytesMut(six, 6)).is_ok());  // 4 buffered + a refill
  EXPECT_EQ(str(keel::Bytes(six, 6)), pattern(40).substr(4, 6));

  keel::u8 a[3], b[20];
  IoSliceMut bufs[2] = {IoSliceMut(keel::BytesMut(a, 3)), IoSliceMut(keel::BytesMut(b, 20))};
  // The slices have room for 23 bytes, but six are still buffered, so only those are spread out:
  // three into a and three into the start of b.
  auto v = r.read_vectored(keel::Slice<IoSliceMut>(bufs, 2));
  ASSERT_TRUE(v.is_ok());
  EXPECT_EQ(v.value(), 6u);  // what was buffered
  EXPECT_EQ(str(keel::Bytes(a, 3)) + str(keel::Bytes(b, 3)), pattern(40).substr(10, 6));

  alloc::Vec<keel::u8> rest;
  ASSERT_TRUE(r.fill_buf().is_ok());
  // The preceding fill_buf holds bytes 16 to 23. read_to_end must drain these eight before it
  // reads the remaining 16 from the inner reader, 24 in total.
  auto n = r.read_to_end(rest);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(str(rest.as_slice()), pattern(40).substr(16));
  EXPECT_EQ(n.value(), 24u);

  BufReader<ScriptedReader> short_r(8, ScriptedReader("abc"));
  keel::u8 four[4];
  // The source ends after three of the four bytes, which read_exact reports as an error and not as
  // a short count.
  auto e = short_r.read_exact(keel::BytesMut(four, 4));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(hesk_test::display(e.error()), "failed to fill whole buffer");
}

TEST(BufReader, ReadToStringAppendsOnlyValidText) {
  struct Case { std::string data; std::string start; bool ok; std::string result; };
  // The bytes c3 a9 form one two-byte UTF-8 character, so c3 alone is an incomplete sequence. On
  // failure the string keeps its starting content; not even the valid "d" before the bad byte is
  // added.
  const Case cases[] = {
      {"d\xc3\xa9", "", true, "d\xc3\xa9"},
      {"d\xc3", "", false, ""},
      {"d\xc3\xa9", "ab", true, "abd\xc3\xa9"},
      {"d\xc3", "ab", false, "ab"},
  };
  for (const Case& c : cases) {
    BufReader<ScriptedReader> r(4, ScriptedReader(c.data));
    alloc::String s = alloc::String::from(keel::Str(c.start.data(), c.start.size()));
    ASSERT_TRUE(r.fill_buf().is_ok());  // part of the data comes from the buffer
    auto res = r.read_to_string(s);
    EXPECT_EQ(res.is_ok(), c.ok) << c.data;
    if (!c.ok) EXPECT_EQ(res.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(std::string(s.as_str().ptr, s.len()), c.result);
  }
}

TEST(BufReader, LinesOverSmallBuffer) {
  // With three bytes of capacity a line spans several refills: "alpha" and its line feed arrive as
  // "alp" and "ha\n".
  BufReader<ScriptedReader> r(3, ScriptedReader("alpha\nbe\nta\n\ngamma"));
  alloc::String s;
  std::vector<std::string> got;
  for (;;) {
    // read_line appends to the string, so it has to be emptied for each line.
    s.clear();
    size_t n = r.read_line(s).value();
    // Zero means the end of the data. A blank line still counts its line feed and returns 1, so it
    // does not end the loop.
    if (n == 0) break;
    got.emplace_back(s.as_str().ptr, s.len());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"alpha\n", "be\n", "ta\n", "\n", "gamma"}));
}

TEST(BufReader, FallibleConstruction) {
  // A request for 2^62 bytes cannot be met, and the try_ form returns that as an error.
  auto r = BufReader<ScriptedReader>::try_with_capacity(size_t(1) << 62, ScriptedReader(""));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::OutOfMemory);
  EXPECT_EQ(hesk_test::display(r.error()), "failed to allocate read buffer");
}

// --- BufWriter ------------------------------------------------------------------------

TEST(BufWriter, BuffersBelowCapacityAndBypassesAtCapacity) {
  // One byte below the capacity is still buffered, while a write of exactly the capacity goes
  // straight to the inner writer.
  BufWriter<ScriptedWriter> w(1024, ScriptedWriter());
  std::string a(1023, 'a');
  ASSERT_EQ(w.write(bytes(a)).value(), 1023u);
  EXPECT_TRUE(w.get_ref().calls.empty());
  ASSERT_TRUE(w.flush().is_ok());
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{1023}));
  EXPECT_EQ(w.get_ref().flushes, 1);

  std::string b(1024, 'b');
  ASSERT_EQ(w.write(bytes(b)).value(), 1024u);  // empty buffer: straight through
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{1023, 1024}));

  // A write that does not fit flushes first, then is buffered.
  ASSERT_TRUE(w.write(bytes(std::string(600, 'c'))).is_ok());
  // 600 buffered and 600 new bytes exceed 1024, so the "c" bytes leave first and the "d" bytes
  // take their place.
  ASSERT_TRUE(w.write_all(bytes(std::string(600, 'd'))).is_ok());
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{1023, 1024, 600}));
  ASSERT_TRUE(w.write_all(bytes(std::string(5000, 'e'))).is_ok());  // flush + direct write_all
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{1023, 1024, 600, 600, 5000}));
  // The older buffered bytes must go out before a direct write, or the output would be out of
  // order.
  EXPECT_EQ(w.get_ref().out, a + b + std::string(600, 'c') + std::string(600, 'd') + std::string(5000, 'e'));
}

TEST(BufWriter, FlushBufKeepsWhatWasNotWritten) {
  struct Case {
    std::vector<Step> script;
    bool ok;
    std::string out, left;
    ErrorKind kind;
    std::string message;
  };
  // EINTR is retried and is not reported. Any other failure stops the flush, and only the part
  // already accepted leaves the buffer: with four bytes taken and then zero, "abcd" is out and
  // "ef" stays, so a later flush does not repeat anything.
  const Case cases[] = {
      {{Step::take(2), Step::error(EINTR), Step::take(2), Step::take(9)}, true, "abcdef", "", ErrorKind::Other, ""},
      {{Step::take(0)}, false, "", "abcdef", ErrorKind::WriteZero, "failed to write the buffered data"},
      {{Step::take(4), Step::take(0)}, false, "abcd", "ef", ErrorKind::WriteZero, "failed to write the buffered data"},
      {{Step::take(1), Step::error(ENOSPC)}, false, "a", "bcdef", ErrorKind::StorageFull, ""},
  };
  for (const Case& c : cases) {
    BufWriter<ScriptedWriter> w(64, ScriptedWriter(c.script));
    ASSERT_TRUE(w.write(bytes("abcdef")).is_ok());
    auto r = w.flush_buf();
    EXPECT_EQ(r.is_ok(), c.ok);
    EXPECT_EQ(w.get_ref().out, c.out);
    EXPECT_EQ(str(w.buffer()), c.left);
    if (r.is_err()) {
      EXPECT_EQ(r.error().kind(), c.kind);
      if (!c.message.empty()) EXPECT_EQ(hesk_test::display(r.error()), c.message);
    }
    w.get_mut().out.clear();
  }
}

TEST(BufWriter, DestructionFlushes) {
  std::string out;
  struct Sink : hesk::io::Write<Sink> {
    // The output lives outside the sink, so it can still be inspected after the writer and its
    // sink are destroyed.
    std::string* out;
    hesk::io::Result<size_t> write(keel::Bytes b) {
      out->append(reinterpret_cast<const char*>(b.ptr), b.len);
      return keel::Ok(b.len);
    }
    hesk::io::Result<keel::Unit> flush() { return keel::Ok(); }
  };
  {
    // The empty braces initialize the Write base class, which comes before the members in
    // aggregate initialization.
    BufWriter<Sink> w(Sink{{}, &out});
    ASSERT_TRUE(w.write(bytes("pending")).is_ok());
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(out, "pending");
}

// An inner writer that panics in its first call.
struct Panicker : hesk::io::Write<Panicker> {
  // The counter is shared through a pointer, so it survives moves of the writer and the unwinding
  // that destroys it.
  int* calls;
  hesk::io::Result<size_t> write(keel::Bytes) {
    // The count goes up before the panic, so the panicking call is included.
    if ((*calls)++ == 0) keel::panicking::panic("inner writer panicked");
    return keel::Ok(size_t(0));
  }
  hesk::io::Result<keel::Unit> flush() { return keel::Ok(); }
};

TEST(BufWriter, PanickedInnerWriterIsNotRetried) {
  int calls = 0;
  HESK_EXPECT_PANIC(
      {
        BufWriter<Panicker> w(16, Panicker{{}, &calls});
        (void)w.write(bytes("hello"));
        (void)w.flush_buf();
      },
      "inner writer panicked");
  EXPECT_EQ(calls, 1);  // destruction during the unwinding did not write again

  calls = 0;
  // This writer is declared outside the guarded expression, so it outlives the panic and can be
  // examined.
  BufWriter<Panicker> w(1024, Panicker{{}, &calls});
  ASSERT_TRUE(w.write(bytes("hello")).is_ok());
  HESK_EXPECT_PANIC((void)w.flush_buf(), "inner writer panicked");
  EXPECT_TRUE(w.panicked());
  // Taking the writer apart does not flush. After a panic the buffer comes back in the error arm,
  // because some of its bytes may already have been written.
  auto parts = std::move(w).into_parts();
  ASSERT_TRUE(parts.buffered.is_err());
  const auto& wp = parts.buffered.error();
  EXPECT_EQ(str(wp.buffer().as_slice()), "hello");
  EXPECT_EQ(hesk_test::debug(wp), "WriterPanicked { buffer: 5/1024 }");
  EXPECT_EQ(hesk_test::display(wp),
            "BufWriter inner writer panicked, what data remains unwritten is not known");
  EXPECT_EQ(calls, 1);
}

// A panic of the inner writer during the final flush (destruction, or the flush of the
// writer a move assignment replaces) unwinds to the caller's boundary like any other panic;
// the line writer's destruction is the same flush.
TEST(BufWriter, PanicInTheFinalFlushUnwinds) {
  struct Case {
    const char* what;
    std::function<void(int*)> run;
  };
  const Case cases[] = {
      {"destruction",
       [](int* calls) {
         BufWriter<Panicker> w(16, Panicker{{}, calls});
         (void)w.write(bytes("pending"));
       }},
      {"move assignment",
       [](int* calls) {
         BufWriter<Panicker> w(16, Panicker{{}, calls});
         (void)w.write(bytes("pending"));
         // The old writer still holds "pending", so replacing it triggers the flush that panics.
         // The new writer has an empty buffer and makes no call of its own.
         w = BufWriter<Panicker>(16, Panicker{{}, calls});
       }},
      {"line writer",
       [](int* calls) {
         // "partial" has no line feed, so it stays buffered until destruction.
         LineWriter<Panicker> w(Panicker{{}, calls});
         (void)w.write(bytes("partial"));
       }},
  };
  for (const Case& c : cases) {
    int calls = 0;
    hesk_test::PanicRecord rec = hesk_test::capture_panic([&] { c.run(&calls); });
    EXPECT_TRUE(rec.panicked) << c.what;
    EXPECT_EQ(rec.message, "inner writer panicked") << c.what;
    // A count of one also shows that the bytes are not offered a second time while the panic
    // unwinds.
    EXPECT_EQ(calls, 1) << c.what;
  }
}

// A panic of the final flush while the thread already unwinds cannot unwind again: it aborts
// with the cleanup message.
TEST(BufWriter, PanicInTheFinalFlushDuringUnwindingAborts) {
  // Unlike Panicker, this writer panics on each write.
  struct Again : hesk::io::Write<Again> {
    hesk::io::Result<size_t> write(keel::Bytes) { keel::panicking::panic("flush panicked"); }
    hesk::io::Result<keel::Unit> flush() { return keel::Ok(); }
  };
  // The death test runs the statement in a child process and matches its error output. The pattern
  // requires the three messages in this order, with anything, line breaks included, between them.
  // catch_unwind does not help here, because the process aborts before the first panic reaches it.
  EXPECT_DEATH((void)hesk::panic::catch_unwind([] {
                 BufWriter<Again> w(16, Again{});
                 (void)w.write(bytes("pending"));
                 keel::panicking::panic("first panic");
               }),
               "first panic(.|\n)*flush panicked(.|\n)*panic in a destructor during cleanup");
}

TEST(BufWriter, VectoredAndTakingApart) {
  BufWriter<ScriptedWriter> w(8, ScriptedWriter());
  IoSlice small[2] = {IoSlice(bytes("ab")), IoSlice(bytes("cd"))};
  ASSERT_EQ(w.write_vectored(keel::Slice<const IoSlice>(small, 2)).value(), 4u);
  EXPECT_TRUE(w.get_ref().calls.empty());
  // Four bytes are buffered and eight more do not fit into eight, so the buffer is flushed first.
  // The new data alone reaches the capacity and is passed on as one vectored call with two slices.
  IoSlice big[2] = {IoSlice(bytes("efgh")), IoSlice(bytes("ijkl"))};
  ASSERT_EQ(w.write_vectored(keel::Slice<const IoSlice>(big, 2)).value(), 8u);
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{4, 8}));
  EXPECT_EQ(w.get_ref().vectored_calls, (std::vector<size_t>{2}));

  ASSERT_TRUE(w.write(bytes("xyz")).is_ok());
  auto parts = std::move(w).into_parts();
  ASSERT_TRUE(parts.buffered.is_ok());
  EXPECT_EQ(str(parts.buffered.value().as_slice()), "xyz");
  // "xyz" is missing here because into_parts hands the buffered bytes back without writing them.
  EXPECT_EQ(parts.inner.out, "abcdefghijkl");

  BufWriter<ScriptedWriter> ok(8, ScriptedWriter());
  ASSERT_TRUE(ok.write(bytes("tail")).is_ok());
  // Unlike into_parts, into_inner flushes before it gives up the inner writer.
  auto inner = std::move(ok).into_inner();
  ASSERT_TRUE(inner.is_ok());
  EXPECT_EQ(inner.value().out, "tail");

  BufWriter<ScriptedWriter> failing(8, ScriptedWriter({Step::error(EIO)}));
  ASSERT_TRUE(failing.write(bytes("data")).is_ok());
  auto err = std::move(failing).into_inner();
  ASSERT_TRUE(err.is_err());
  // The failure holds both the I/O error and the writer, hence the two calls to error(). The
  // writer can be taken back with its data still buffered.
  EXPECT_EQ(*err.error().error().raw_os_error(), EIO);
  auto back = std::move(err.error()).into_inner();
  EXPECT_EQ(str(back.buffer()), "data");
}

// --- LineWriter -----------------------------------------------------------------------

TEST(LineWriter, CompletedLinesLeaveInOneCall) {
  // The braces are needed: with empty parentheses this line would declare a function.
  LineWriter<ScriptedWriter> w(ScriptedWriter{});
  ASSERT_EQ(w.write(bytes("ab")).value(), 2u);
  EXPECT_TRUE(w.get_ref().calls.empty());
  ASSERT_EQ(w.write(bytes("c\nd")).value(), 3u);
  // The buffered "ab" is flushed in a call of its own, then "c\n" goes directly to the inner
  // writer; only "d" is kept.
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{2, 2}));
  EXPECT_EQ(w.get_ref().out, "abc\n");
  EXPECT_EQ(str(w.buffer()), "d");
}

TEST(LineWriter, PartialInnerWrites) {
  struct Case {
    std::string input;
    std::vector<Step> script;
    size_t capacity;
    // The number of input bytes accepted, whether written or buffered; the caller has to offer the
    // rest again.
    size_t returned;
    std::string out, buffered;
  };
  // In the fourth row 16 bytes belong to complete lines and one is written. The next eight are
  // "\nbbbb\ncc", cut after the last line feed to six, so 1 + 6 = 7 is returned. In the last row
  // the next four bytes hold no line feed, so all of "cdef" is buffered and 2 + 4 = 6 is returned.
  const Case cases[] = {
      // The inner writer takes part of the lines: the rest of the lines is buffered, the
      // partial line after them is not.
      {"aa\nbb\ncc", {Step::take(4)}, 64, 6, "aa\nb", "b\n"},
      {"aa\nbb\ncc", {Step::take(6)}, 64, 8, "aa\nbb\n", "cc"},
      {"aa\nbb\ncc", {Step::take(0)}, 64, 0, "", ""},
      // The rest of the lines exceeds the capacity: the first capacity bytes, cut after
      // their last line feed.
      {"a\nbbbb\ncccccccc\nd", {Step::take(1)}, 8, 7, "a", "\nbbbb\n"},
      {"abcdefghijklmn\nz", {Step::take(2)}, 4, 6, "ab", "cdef"},
  };
  for (const Case& c : cases) {
    LineWriter<ScriptedWriter> w(c.capacity, ScriptedWriter(c.script));
    auto r = w.write(bytes(c.input));
    ASSERT_TRUE(r.is_ok()) << c.input;
    EXPECT_EQ(r.value(), c.returned) << c.input;
    EXPECT_EQ(w.get_ref().out, c.out) << c.input;
    EXPECT_EQ(str(w.buffer()), c.buffered) << c.input;
    w.get_mut().out.clear();
  }
}

TEST(LineWriter, CompletedLineIsFlushedBeforeNewData) {
  LineWriter<ScriptedWriter> w(64, ScriptedWriter({Step::take(4)}));
  ASSERT_EQ(w.write(bytes("aa\nbb\n")).value(), 6u);
  EXPECT_EQ(str(w.buffer()), "b\n");
  // The buffer ends in a line feed, which marks a finished line that an earlier write could not
  // deliver. It is flushed before "x" is added, although "x" itself completes no line.
  ASSERT_EQ(w.write(bytes("x")).value(), 1u);
  EXPECT_EQ(w.get_ref().out, "aa\nbb\n");
  EXPECT_EQ(str(w.buffer()), "x");
  // Now the buffer ends in "x", so "y" simply joins it.
  ASSERT_TRUE(w.write_all(bytes("y")).is_ok());
  EXPECT_EQ(str(w.buffer()), "xy");
}

TEST(LineWriter, WriteAll) {
  LineWriter<ScriptedWriter> w(16, ScriptedWriter());
  ASSERT_TRUE(w.write_all(bytes("one\ntwo")).is_ok());  // empty buffer: lines straight through
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{4}));
  // "two" is still buffered, and the new lines "!\nthree\n" are appended to it before the flush: 3
  // + 8 = 11 bytes in one call, which fits the capacity of 16.
  ASSERT_TRUE(w.write_all(bytes("!\nthree\nfo")).is_ok());  // old and new in one write
  EXPECT_EQ(w.get_ref().calls, (std::vector<size_t>{4, 11}));
  EXPECT_EQ(w.get_ref().out, "one\ntwo!\nthree\n");
  EXPECT_EQ(str(w.buffer()), "fo");

  LineWriter<ScriptedWriter> f(16, ScriptedWriter({Step::take(0)}));
  // The buffer is empty, so the line goes directly to the inner writer, and the message is that of
  // write_all and not that of a buffer flush.
  auto e = f.write_all(bytes("x\n"));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().kind(), ErrorKind::WriteZero);
  EXPECT_EQ(hesk_test::display(e.error()), "failed to write whole buffer");
}

TEST(LineWriter, Vectored) {
  LineWriter<ScriptedWriter> w(16, ScriptedWriter());
  IoSlice none[2] = {IoSlice(bytes("ab")), IoSlice(bytes("cd"))};
  ASSERT_EQ(w.write_vectored(keel::Slice<const IoSlice>(none, 2)).value(), 4u);
  EXPECT_TRUE(w.get_ref().calls.empty());
  // The split falls between slices, not at the line feed. The second slice holds the last line
  // feed, so the first two go out whole, including the "g" after it, and only the later slices are
  // buffered.
  IoSlice lines[4] = {IoSlice(bytes("e\n")), IoSlice(bytes("f\ng")), IoSlice(bytes("")), IoSlice(bytes("hi"))};
  ASSERT_EQ(w.write_vectored(keel::Slice<const IoSlice>(lines, 4)).value(), 7u);
  EXPECT_EQ(w.get_ref().vectored_calls, (std::vector<size_t>{2}));
  EXPECT_EQ(w.get_ref().out, "abcde\nf\ng");
  EXPECT_EQ(str(w.buffer()), "hi");

  LineWriter<ScriptedWriter> p(16, ScriptedWriter({Step::take(3)}));
  IoSlice two[2] = {IoSlice(bytes("ab\n")), IoSlice(bytes("cd\n"))};
  // Only three of the six bytes are taken, and the count says so. The unwritten "cd\n" is not
  // buffered, unlike the remaining lines in a plain write.
  ASSERT_EQ(p.write_vectored(keel::Slice<const IoSlice>(two, 2)).value(), 3u);
  EXPECT_EQ(str(p.buffer()), "");
}

}  // namespace
