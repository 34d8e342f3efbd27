// The writer algorithms: write_all, write_all_vectored and formatted writing.
#include <errno.h>

#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <string>
#include <vector>

#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/util.h"
#include "hesk/io/write.h"
#include "io_support.h"
#include "keel/fmt/num_fn.h"
#include "unit/support/render.h"

using hesk::io::ErrorKind;
using hesk::io::IoSlice;
using io_support::ScriptedWriter;
using io_support::Step;
using io_support::bytes;

namespace {

// Each row replays a script against write_all with the six bytes "abcdef". In the first row the
// writer takes "a", then "bc", fails with EINTR, takes "d", and the default step of the exhausted
// script takes "ef". An interrupted call has to be repeated with the same remainder, while a count
// of 0 or another OS error ends the loop and leaves the accepted prefix in the writer.
TEST(WriteAll, LoopsRetriesAndFails) {
  struct Case {
    std::vector<Step> script;
    bool ok;
    std::string out;
    // 0 in a failing row means that write_all made the error itself, so there is no OS code to
    // compare and the message is checked instead.
    int os_error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {{Step::take(1), Step::take(2), Step::error(EINTR), Step::take(1)}, true, "abcdef", 0, ErrorKind::Other},
      {{Step::take(2), Step::take(0)}, false, "ab", 0, ErrorKind::WriteZero},
      {{Step::take(3), Step::error(ENOSPC)}, false, "abc", ENOSPC, ErrorKind::StorageFull},
  };
  for (const Case& c : cases) {
    ScriptedWriter w(c.script);
    auto r = w.write_all(bytes("abcdef"));
    EXPECT_EQ(r.is_ok(), c.ok);
    EXPECT_EQ(w.out, c.out);
    if (r.is_err()) {
      EXPECT_EQ(r.error().kind(), c.kind);
      if (c.os_error) EXPECT_EQ(*r.error().raw_os_error(), c.os_error);
      else EXPECT_EQ(hesk_test::display(r.error()), "failed to write whole buffer");
    }
  }
}

TEST(WriteAllVectored, AdvancesAcrossBuffers) {
  ScriptedWriter none;
  IoSlice empties[3] = {IoSlice(bytes("")), IoSlice(bytes("")), IoSlice(bytes(""))};
  // A list of empty slices has to succeed without calling the writer: a call would return 0 bytes,
  // which the loop otherwise reports as WriteZero.
  ASSERT_TRUE(none.write_all_vectored(keel::Slice<IoSlice>(empties, 3)).is_ok());
  EXPECT_TRUE(none.calls.empty());

  ScriptedWriter w({Step::take(3), Step::error(EINTR), Step::take(1), Step::take(4)});
  IoSlice list[4] = {IoSlice(bytes("")), IoSlice(bytes("ab")), IoSlice(bytes("cde")), IoSlice(bytes("fghij"))};
  ASSERT_TRUE(w.write_all_vectored(keel::Slice<IoSlice>(list, 4)).is_ok());
  EXPECT_EQ(w.out, "abcdefghij");
  // A call is recorded before its step is applied, so the interrupted one is listed too. The
  // leading empty slice is skipped, leaving 3. Taking 3 bytes uses up "ab" and the "c" of "cde",
  // leaving 2, and EINTR repeats those 2. One byte takes "d" and still leaves 2. Four bytes take
  // "e" and "fgh", so the last call gets a single slice with "ij".
  EXPECT_EQ(w.vectored_calls, (std::vector<size_t>{3, 2, 2, 2, 1}));

  ScriptedWriter zero({Step::take(0)});
  IoSlice one[1] = {IoSlice(bytes("x"))};
  auto r = zero.write_all_vectored(keel::Slice<IoSlice>(one, 1));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::WriteZero);
}

// "n=<n>;" with n formatted by the engine.
hesk::io::Result<keel::Unit> write_number(auto& w, const size_t& n) {
  static const keel::Str pieces[2] = {"n=", ";"};
  // The argument is built from the address of `n`. A temporary made from a literal such as 42
  // lives to the end of the caller's full expression, so the address stays valid throughout
  // write_fmt.
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&n, &keel::fmt::num::display_usize)};
  return w.write_fmt(keel::fmt::Arguments{pieces, 2, args, 1, nullptr, 0});
}

TEST(WriteFmt, KeepsTheWritersError) {
  ScriptedWriter ok;
  ASSERT_TRUE(write_number(ok, 42).is_ok());
  EXPECT_EQ(ok.out, "n=42;");

  // The writer takes "n=" and then fails. The result has to carry the writer's EPIPE, not a
  // general formatting failure that would hide the cause.
  ScriptedWriter broken({Step::take(2), Step::error(EPIPE)});
  auto r = write_number(broken, 42);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(*r.error().raw_os_error(), EPIPE);
  EXPECT_EQ(r.error().kind(), ErrorKind::BrokenPipe);

  ScriptedWriter full({Step::take(0)});
  r = write_number(full, 7);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(hesk_test::display(r.error()), "failed to write whole buffer");

  hesk::io::VecWriter v;
  ASSERT_TRUE(write_number(v, 1234567).is_ok());
  EXPECT_EQ(io_support::str(v.as_bytes()), "n=1234567;");
}

// Fails without writing anything or reading its parameters, so the error cannot have come from the
// writer.
keel::fmt::Result always_fails(const void*, keel::fmt::Formatter*) { return keel::fmt::ERR; }

void format_with_failing_argument() {
  ScriptedWriter w;
  static const keel::Str pieces[1] = {"x"};
  int dummy = 0;
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&dummy, &always_fails)};
  (void)w.write_fmt(keel::fmt::Arguments{pieces, 1, args, 1, nullptr, 0});
}

TEST(WriteFmtDeathTest, FormatterErrorWithoutIoError) {
  HESK_EXPECT_PANIC(format_with_failing_argument(),
               "a formatting trait implementation returned an error when the underlying stream did not");
}

}  // namespace

#include "hesk/io/print.h"

namespace {

TEST(WriteFmtFrontEnd, FormatsIntoWritersAndVectors) {
  ScriptedWriter w;
  ASSERT_TRUE((hesk::io::write_fmt<"{} {:>5}|{:#x}">(w, 42, keel::Str("ab"), 255u)).is_ok());
  ASSERT_TRUE((hesk::io::writeln<"!">(w)).is_ok());
  // `{:>5}` pads "ab" to five columns, and its three spaces follow the literal one, which makes
  // four. `{:#x}` turns 255 into 0xff. The second call appends to the same output.
  EXPECT_EQ(w.out, "42    ab|0xff!\n");

  alloc::Vec<keel::u8> v;
  ASSERT_TRUE((hesk::io::write_fmt<"{}-{}">(v, 1, 2)).is_ok());
  ASSERT_TRUE((hesk::io::writeln<"">(v)).is_ok());
  EXPECT_EQ(io_support::str(v.as_slice()), "1-2\n");

  ScriptedWriter broken({Step::error(EPIPE)});
  auto r = hesk::io::write_fmt<"x{}">(broken, 1);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(*r.error().raw_os_error(), EPIPE);
}

}  // namespace

namespace {

// An unbuffered writer gets one formatted call's text in one write while it is short, and
// then the collected text and each piece too long to collect, in order.
TEST(WriteFmtFrontEnd, ShortTextIsOneWrite) {
  const std::string fill = io_support::pattern(1023, 'a', 26);
  const std::string big = io_support::pattern(3000, 'A', 26);
  // The lengths include the "<" before the argument and the ">\n" after it. With 1021 bytes the
  // total is exactly 1024 and goes out in one write. With 1022, "<" and the argument make 1023,
  // the last two bytes no longer fit, and the 1023 go out first. The 3000-byte argument cannot be
  // collected at all, so the "<" already held has to be written before it to keep the order.
  struct Case {
    const char* what;
    std::string arg;
    std::vector<size_t> writes;  // "<{}>\n" with arg
  } cases[] = {
      {"a line", "text", {7}},
      {"exactly the collecting capacity", fill.substr(0, 1021), {1024}},
      {"one byte over it", fill.substr(0, 1022), {1023, 2}},
      {"a piece longer than the capacity", big, {1, 3000, 2}},
  };
  for (const Case& c : cases) {
    ScriptedWriter w;
    ASSERT_TRUE((hesk::io::writeln<"<{}>">(w, keel::Str(c.arg.data(), c.arg.size())).is_ok())) << c.what;
    EXPECT_EQ(w.out, "<" + c.arg + ">\n") << c.what;
    EXPECT_EQ(w.calls, c.writes) << c.what;
  }

  // The writer's error is kept, with what it took before failing.
  ScriptedWriter broken({Step::take(3), Step::error(EPIPE)});
  // The line's 7 bytes are offered in one call, which takes "<te"; the next call, for the
  // remaining "xt>\n", meets the EPIPE.
  auto r = hesk::io::writeln<"<{}>">(broken, keel::Str("text"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(*r.error().raw_os_error(), EPIPE);
  EXPECT_EQ(broken.out, "<te");

  // Buffered writers take the pieces as they come.
  hesk::io::BufWriter<ScriptedWriter> buffered(ScriptedWriter{});
  ASSERT_TRUE((hesk::io::writeln<"<{}>">(buffered, keel::Str("text"))).is_ok());
  // The short line may still sit in the buffer, so the flush has to come before the inner writer's
  // output is compared.
  ASSERT_TRUE(buffered.flush().is_ok());
  EXPECT_EQ(buffered.get_ref().out, "<text>\n");
}

// Leaves by a panic, so write_fmt gets no error value to act on, and text collected so far can
// only go out while the stack unwinds.
keel::fmt::Result panics_instead(const void*, keel::fmt::Formatter*) { hesk::panic::panic<"formatting gave up">(); }

// Text formatted before a formatting function fails on its own still reaches the writer
// before the panic.
TEST(WriteFmt, FormatterErrorWritesWhatCameBefore) {
  ScriptedWriter w;
  static const keel::Str pieces[1] = {"x"};
  int dummy = 0;
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&dummy, &always_fails)};
  // `w` lives outside the lambda and is captured by reference, so its output can still be examined
  // after the panic has been caught.
  auto rec = hesk_test::capture_panic([&] { (void)w.write_fmt(keel::fmt::Arguments{pieces, 1, args, 1, nullptr, 0}); });
  EXPECT_TRUE(rec.panicked);
  EXPECT_EQ(w.out, "x");

  // The same when the formatting function panics.
  ScriptedWriter unwound;
  args[0] = keel::fmt::FormatArg::from_value(&dummy, &panics_instead);
  rec = hesk_test::capture_panic(
      [&] { (void)unwound.write_fmt(keel::fmt::Arguments{pieces, 1, args, 1, nullptr, 0}); });
  // The message has to stay the formatting function's own: handing over "x" on the way out must
  // not replace it with another panic's.
  EXPECT_EQ(rec.message, "formatting gave up");
  EXPECT_EQ(unwound.out, "x");
}

}  // namespace
