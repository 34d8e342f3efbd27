// The reader algorithms: adaptive read-to-end, UTF-8 append, exact reads, read_until, and
// the small readers (Repeat, SliceReader) and buffer types (BorrowedBuf, IoSlice).
#include <errno.h>

#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <string>
#include <vector>

#include "hesk/io/read.h"
#include "hesk/io/util.h"
#include "io_support.h"
#include "unit/support/render.h"

using hesk::io::ErrorKind;
using hesk::io::IoSlice;
using hesk::io::IoSliceMut;
using io_support::ScriptedReader;
using io_support::Step;
using io_support::bytes;
using io_support::str;

namespace {

// A shorter pattern has to be a prefix of a longer one: a test below reads 80 bytes out of
// pattern(100) and compares them with pattern(80).
std::string pattern(size_t n) { return io_support::pattern(n, 'a', 23); }

TEST(ReadToEnd, ProbesBeforeGrowing) {
  // An empty stream into an empty vector: one probe, nothing allocated.
  ScriptedReader empty("");
  alloc::Vec<keel::u8> v;
  auto r = hesk::io::default_read_to_end(empty, v, keel::None);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(v.capacity(), 0u);
  // Each entry of calls is the buffer length offered to one read. With no spare capacity the read
  // goes to a 32-byte probe instead of the vector, so an empty stream costs no allocation.
  EXPECT_EQ(empty.calls, (std::vector<size_t>{32}));

  // An exact fit ends with a probe that returns 0, and the capacity stays.
  ScriptedReader exact(pattern(8192));
  auto w = alloc::Vec<keel::u8>::with_capacity(8192);
  r = hesk::io::default_read_to_end(exact, w, keel::None);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), 8192u);
  EXPECT_EQ(w.capacity(), 8192u);
  // The first read is offered the whole spare capacity and fills it. The vector is then full, so
  // the end is looked for with a 32-byte probe rather than by growing.
  EXPECT_EQ(exact.calls, (std::vector<size_t>{8192, 32}));
  EXPECT_EQ(str(w.as_slice()), pattern(8192));
}

TEST(ReadToEnd, WindowFollowsTheSizeHint) {
  struct Case { size_t hint; size_t window; };
  // The expected windows fit the hint plus 1024, rounded up to a multiple of 8192: 7168 gives
  // exactly 8192, while 7169 gives 8193 and so 16384. The last two hints overflow, one in the
  // addition and the other in the rounding, and get the default 8192.
  for (Case c : {Case{0, 8192}, Case{100, 8192}, Case{7168, 8192}, Case{7169, 16384}, Case{8000, 16384},
                 Case{~size_t{0} - 1000, 8192}, Case{~size_t{0} - 5000, 8192}}) {
    EXPECT_EQ(hesk::io::detail::max_read_size_for_hint(c.hint), c.window) << c.hint;
  }
  ScriptedReader r(pattern(20000));
  auto v = alloc::Vec<keel::u8>::with_capacity(40000);
  ASSERT_TRUE(hesk::io::default_read_to_end(r, v, keel::Some(size_t(8000))).is_ok());
  // The hint alone sets this first window: 8000 + 1024 = 9024 rounds up to 16384, although 40000
  // bytes are free and 20000 are waiting.
  EXPECT_EQ(r.calls[0], 16384u);
  EXPECT_EQ(str(v.as_slice()), pattern(20000));
}

TEST(ReadToEnd, ShortReadsLiftTheLimit) {
  // One byte per call, nothing initialised beyond it: the window is unlimited after the
  // second short read.
  ScriptedReader r(pattern(5), {Step::take(1), Step::take(1), Step::take(1), Step::take(1), Step::take(1)});
  auto v = alloc::Vec<keel::u8>::with_capacity(100000);
  ASSERT_TRUE(hesk::io::default_read_to_end(r, v, keel::None).is_ok());
  // Stops the test here if there were fewer reads, since the lines below index calls without a
  // bounds check.
  ASSERT_GE(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0], 8192u);
  EXPECT_EQ(r.calls[1], 8192u);
  // The offer is now all the spare capacity: 100000 less the two bytes already stored.
  EXPECT_EQ(r.calls[2], 100000u - 2);
  EXPECT_EQ(str(v.as_slice()), pattern(5));
}

TEST(ReadToEnd, FullWindowsDoubleTheLimit) {
  ScriptedReader r(pattern(100000));
  // The capacity is larger than the first three windows together (8192 + 16384 + 32768 = 57344),
  // so the limit, not the free space, decides each size. The 100000 bytes of input fill all three.
  auto v = alloc::Vec<keel::u8>::with_capacity(200000);
  ASSERT_TRUE(hesk::io::default_read_to_end(r, v, keel::None).is_ok());
  EXPECT_EQ(r.calls[0], 8192u);
  EXPECT_EQ(r.calls[1], 16384u);
  EXPECT_EQ(r.calls[2], 32768u);
  EXPECT_EQ(str(v.as_slice()), pattern(100000));
}

TEST(ReadToEnd, GrowsFromEmptyAndKeepsDataOnError) {
  // EINTR between two short reads must be retried without losing or repeating the 10 bytes that
  // came before it.
  ScriptedReader r(pattern(50000), {Step::take(10), Step::error(EINTR), Step::take(7)});
  alloc::Vec<keel::u8> v;
  auto res = hesk::io::default_read_to_end(r, v, keel::None);
  ASSERT_TRUE(res.is_ok());
  // The count includes what arrived through the probe, not just what was read straight into the
  // vector.
  EXPECT_EQ(res.value(), 50000u);
  EXPECT_EQ(str(v.as_slice()), pattern(50000));

  // A failure after some data: the data stays in the vector, the error comes back.
  ScriptedReader failing(pattern(100), {Step::take(40), Step::take(40), Step::error(EIO)});
  auto w = alloc::Vec<keel::u8>::with_capacity(1000);
  w.extend_from_slice(bytes("old"));
  res = hesk::io::default_read_to_end(failing, w, keel::None);
  ASSERT_TRUE(res.is_err());
  EXPECT_EQ(*res.error().raw_os_error(), EIO);
  // The three bytes already there are kept, and both 40-byte reads follow them: 3 + 80 bytes in
  // all.
  EXPECT_EQ(str(w.as_slice()), "old" + pattern(80));
}

TEST(ReadToString, KeepsTheUtf8Guarantee) {
  struct Case {
    std::string data;
    std::vector<Step> script;
    bool ok;
    std::string result;  // the string afterwards, which started as "ab"
    // Zero means that no OS error is expected; a failing case must then report InvalidData.
    int os_error;
  };
  const Case cases[] = {
      {"c\xc3\xa9z", {}, true, "abc\xc3\xa9z", 0},
      {"cd\xc3", {}, false, "ab", 0},                    // incomplete sequence at the end
      {"\xed\xa0\x80", {}, false, "ab", 0},              // surrogate
      {"\xc0\xaf", {}, false, "ab", 0},                  // overlong
      {"\xf4\x90\x80\x80", {}, false, "ab", 0},          // above U+10FFFF
      {"xyz", {Step::take(2), Step::error(EIO)}, false, "abxy", EIO},       // valid bytes stay
      {"x\xc3", {Step::take(2), Step::error(EIO)}, false, "ab", EIO},       // invalid: cut back
  };
  for (const Case& c : cases) {
    ScriptedReader r(c.data, c.script);
    alloc::String s = alloc::String::from("ab");
    auto res = r.read_to_string(s);
    EXPECT_EQ(res.is_ok(), c.ok) << c.data;
    EXPECT_EQ(std::string(s.as_str().ptr, s.len()), c.result) << c.data;
    if (res.is_err()) {
      // A reader's own error takes precedence over bad text: "x\xc3" followed by EIO reports EIO,
      // even though the bytes are also cut back as invalid UTF-8.
      if (c.os_error) {
        EXPECT_EQ(*res.error().raw_os_error(), c.os_error);
      } else {
        EXPECT_EQ(res.error().kind(), ErrorKind::InvalidData);
        EXPECT_EQ(hesk_test::display(res.error()), "stream did not contain valid UTF-8");
      }
    }
  }
}

TEST(ReadExact, FillsOrFailsWithUnexpectedEof) {
  // The four bytes take three successful reads: "a", then "bc" after the retried EINTR, then "d",
  // because only one byte of the buffer is left. "ef" stays in the reader for the next call.
  ScriptedReader r("abcdef", {Step::take(1), Step::error(EINTR), Step::take(2)});
  keel::u8 buf[4];
  ASSERT_TRUE(r.read_exact(keel::BytesMut(buf, 4)).is_ok());
  EXPECT_EQ(str(keel::Bytes(buf, 4)), "abcd");

  // The dashes show which bytes the failed call left untouched.
  keel::u8 more[4] = {'-', '-', '-', '-'};
  auto res = r.read_exact(keel::BytesMut(more, 4));
  ASSERT_TRUE(res.is_err());
  EXPECT_EQ(res.error().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(hesk_test::display(res.error()), "failed to fill whole buffer");
  EXPECT_EQ(str(keel::Bytes(more, 4)), "ef--");  // what arrived stays

  ScriptedReader bad("abc", {Step::error(EIO)});
  res = bad.read_exact(keel::BytesMut(buf, 2));
  ASSERT_TRUE(res.is_err());
  EXPECT_EQ(*res.error().raw_os_error(), EIO);

  ScriptedReader c("xyz", {Step::error(EINTR), Step::take(1)});
  keel::u8 store[8];
  // The capacity is 5, not the 8 bytes of store, so the three bytes of input leave it two short.
  auto bb = keel::io::BorrowedBuf::uninit(store, 5);
  auto cr = c.read_buf_exact(bb.unfilled());
  ASSERT_TRUE(cr.is_err());
  EXPECT_EQ(cr.error().kind(), ErrorKind::UnexpectedEof);
  // The cursor fills bb itself, so the bytes that came before the failure can still be seen
  // through it.
  EXPECT_EQ(str(bb.filled()), "xyz");
}

// A BufRead over a string that hands out at most `chunk` bytes per fill and can fail once.
class ChunkedBufReader : public hesk::io::Read<ChunkedBufReader>, public hesk::io::BufRead<ChunkedBufReader> {
 public:
  ChunkedBufReader(std::string data, size_t chunk, int fail_code = 0)
      : data_(std::move(data)), chunk_(chunk), fail_(fail_code) {}
  // Offers the bytes at pos_ without moving past them, so a repeated call returns the same bytes
  // until consume is called. "abc" with chunk 2 gives 2 bytes, then 1, then an empty span, which
  // marks the end. The span points into data_ and is valid only while that string is.
  hesk::io::Result<keel::Bytes> fill_buf() {
    if (fail_) {
      int c = fail_;
      // Cleared before returning, so the failure happens once and the next fill delivers data from
      // the same position.
      fail_ = 0;
      return keel::Err(hesk::io::Error::from_raw_os_error(c));
    }
    size_t n = std::min(chunk_, data_.size() - pos_);
    return keel::Ok(keel::Bytes(reinterpret_cast<const keel::u8*>(data_.data()) + pos_, n));
  }
  // n must not exceed the length of the last fill; past the end of data_, the subtraction in
  // fill_buf would wrap.
  void consume(size_t n) { pos_ += n; }
  // Reports the end at once and ignores data_, so the text is reachable only through fill_buf and
  // consume.
  hesk::io::Result<size_t> read(keel::BytesMut) { return keel::Ok(size_t(0)); }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  int fail_;
};

TEST(ReadUntil, DelimiterStaysAndEndOfStreamReturnsTheRest) {
  // Fills of two bytes split "one\n" into "on" and "e\n", so the delimiter is found in a later
  // fill than the start of the line. The initial EINTR must be retried unseen by the caller.
  ChunkedBufReader r("one\ntwo;three", 2, EINTR);
  alloc::Vec<keel::u8> v;
  auto n = r.read_until('\n', v);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(n.value(), 4u);
  EXPECT_EQ(str(v.as_slice()), "one\n");
  v.clear();
  // The delimiter never occurs, so the end of the stream finishes the read, and that counts as
  // success.
  n = r.read_until('|', v);
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(str(v.as_slice()), "two;three");
  n = r.read_until('|', v);
  // Zero is how the end shows itself; it is not an error.
  EXPECT_EQ(n.value(), 0u);

  ChunkedBufReader failing("abc", 2, EIO);
  auto e = failing.read_until('\n', v);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(*e.error().raw_os_error(), EIO);

  ChunkedBufReader skip("aaa;b", 2);
  // The count includes the delimiter, 3 + 1, which leaves just "b" for the read below.
  EXPECT_EQ(skip.skip_until(';').value(), 4u);
  alloc::Vec<keel::u8> rest;
  EXPECT_EQ(skip.read_until(';', rest).value(), 1u);
}

// split: pieces without the delimiter, any bytes, a final piece without a delimiter, and the
// error of a failing fill handed out as one item.
TEST(ReadUntil, SplitYieldsBytePieces) {
  std::vector<std::string> pieces;
  // The length is given because the data holds zero bytes, at which a plain C string would end.
  ChunkedBufReader r(std::string("a\xff\0b\0\0tail", 10), 3);
  for (auto& piece : r.split(0)) pieces.push_back(str(piece.value().as_slice()));
  // Two delimiters in a row yield an empty piece between them.
  EXPECT_EQ(pieces, (std::vector<std::string>{"a\xff", "b", "", "tail"}));

  pieces.clear();
  for (auto& piece : ChunkedBufReader("x\n\n", 1).split('\n')) pieces.push_back(str(piece.value().as_slice()));
  // The second newline closes an empty piece, but nothing follows the last delimiter, so there is
  // no third piece.
  EXPECT_EQ(pieces, (std::vector<std::string>{"x", ""}));

  ChunkedBufReader empty("", 4);
  EXPECT_TRUE(empty.split(';').next().is_none());

  ChunkedBufReader failing("ab", 2, EIO);
  auto split = failing.split(';');
  auto first = split.next();
  ASSERT_TRUE(first.is_some());
  ASSERT_TRUE(first->is_err());
  EXPECT_EQ(*first->error().raw_os_error(), EIO);
  // The error did not end the iteration: the reader fails only once, and the next item holds its
  // data.
  EXPECT_EQ(str(split.next()->value().as_slice()), "ab");
}

TEST(ReadLine, LinesAndInvalidUtf8) {
  ChunkedBufReader r("first\nsecond\r\n\xff\xfe\nlast", 3);
  alloc::String s;
  EXPECT_EQ(r.read_line(s).value(), 6u);
  EXPECT_EQ(s, keel::Str("first\n"));
  // read_line appends, so s keeps the first line; the count covers only the new bytes, "second"
  // plus "\r\n".
  EXPECT_EQ(r.read_line(s).value(), 8u);
  EXPECT_EQ(s, keel::Str("first\nsecond\r\n"));
  auto bad = r.read_line(s);
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(s, keel::Str("first\nsecond\r\n"));  // unchanged; the bad line is consumed
  s.clear();
  EXPECT_EQ(r.read_line(s).value(), 4u);
  EXPECT_EQ(s, keel::Str("last"));
  EXPECT_EQ(r.read_line(s).value(), 0u);
  EXPECT_EQ(s, keel::Str("last"));

  hesk::io::SliceReader text(bytes("a\nb\r\n\nc"));
  auto lines = text.lines();
  std::vector<std::string> got;
  while (auto line = lines.next()) got.emplace_back(std::string(line->value().as_str().ptr, line->value().len()));
  // Unlike read_line, lines drops the ending, either "\n" or "\r\n", and gives a fresh string for
  // each line. A blank line stays as an empty item.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Repeat, FillsEverythingAndCannotReachTheEnd) {
  hesk::io::Repeat rep = hesk::io::repeat('z');
  keel::u8 store[16];
  auto bb = keel::io::BorrowedBuf::uninit(store, 16);
  // Two bytes are in place beforehand, so the reader may fill only the remaining 14 and must leave
  // these alone.
  bb.unfilled().append(bytes("ab"));
  ASSERT_TRUE(rep.read_buf(bb.unfilled()).is_ok());
  EXPECT_EQ(str(bb.filled()), "ab" + std::string(14, 'z'));
  EXPECT_EQ(bb.init_len(), 16u);
  alloc::Vec<keel::u8> v;
  // An endless source could never finish this call, so it has to fail instead of looping.
  auto e = rep.read_to_end(v);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().kind(), ErrorKind::OutOfMemory);
  alloc::String s;
  EXPECT_EQ(rep.read_to_string(s).error().kind(), ErrorKind::OutOfMemory);
  EXPECT_EQ(hesk_test::debug(rep), "Repeat { .. }");
}

TEST(BorrowedBuf, CursorAccountingAndDebug) {
  keel::u8 store[8];
  auto bb = keel::io::BorrowedBuf::uninit(store, 8);
  EXPECT_EQ(hesk_test::debug(bb), "BorrowedBuf { init: 0, filled: 0, capacity: 8 }");
  auto c = bb.unfilled();
  EXPECT_EQ(c.write(bytes("hello")), 5u);
  // Only three bytes of room remain, so the write is cut to "wor" and returns 3; on a full buffer
  // it returns 0.
  EXPECT_EQ(c.write(bytes("world")), 3u);
  EXPECT_EQ(c.write(bytes("!")), 0u);
  EXPECT_EQ(c.written(), 8u);
  EXPECT_EQ(str(bb.filled()), "hellowor");
  bb.clear();
  EXPECT_EQ(bb.len(), 0u);
  // clear resets the filled count only. The bytes stay initialised, so a later read need not
  // initialise them again.
  EXPECT_EQ(bb.init_len(), 8u);
  EXPECT_EQ(hesk_test::debug_alt(bb),
            "BorrowedBuf {\n    init: 8,\n    filled: 0,\n    capacity: 8,\n}");
}

TEST(IoSlice, AdvanceListAndDebug) {
  keel::u8 data[] = {1, 2, 3, 4, 5, 6};
  IoSlice list[4] = {IoSlice(keel::Bytes(data, 2)), IoSlice(keel::Bytes()), IoSlice(keel::Bytes(data + 2, 3)),
                     IoSlice(keel::Bytes(data + 5, 1))};
  keel::Slice<IoSlice> bufs(list, 4);
  // Three bytes use up the first slice (2), pass over the empty one and take one byte of the
  // third, leaving [4, 5] and [6]. bufs itself is narrowed to those two.
  IoSlice::advance_slices(bufs, 3);
  ASSERT_EQ(bufs.len, 2u);
  EXPECT_EQ(hesk_test::debug(bufs[0]), "[4, 5]");
  // Exactly the three bytes that are left: reaching the end is allowed and empties the list.
  IoSlice::advance_slices(bufs, 3);
  EXPECT_EQ(bufs.len, 0u);
  EXPECT_EQ(hesk_test::debug(IoSlice(keel::Bytes())), "[]");
  EXPECT_EQ(hesk_test::debug_alt(IoSliceMut(keel::BytesMut(data, 2))), "[\n    1,\n    2,\n]");
}

void advance_one_too_far() {
  keel::u8 data[4] = {};
  IoSlice s(keel::Bytes(data, 4));
  s.advance(5);
}
void advance_list_too_far() {
  keel::u8 data[4] = {};
  IoSlice list[2] = {IoSlice(keel::Bytes(data, 1)), IoSlice(keel::Bytes(data, 2))};
  keel::Slice<IoSlice> bufs(list, 2);
  // The two slices hold 1 + 2 = 3 bytes, one fewer than asked for.
  IoSlice::advance_slices(bufs, 4);
}
// A reader that claims one byte more than it was given.
struct Liar : hesk::io::Read<Liar> {
  hesk::io::Result<size_t> read(keel::BytesMut b) { return keel::Ok(b.len + 1); }
};
void probe_with_liar() {
  Liar liar;
  // Without capacity the first read is the 32-byte probe, so the false count is 33. Slicing the
  // probe buffer to that length must panic instead of reading beyond it.
  alloc::Vec<keel::u8> v;
  (void)hesk::io::default_read_to_end(liar, v, keel::None);
}

TEST(IoSliceDeathTest, AdvancingTooFarPanics) {
  HESK_EXPECT_PANIC(advance_one_too_far(), "advancing IoSlice beyond its length");
  HESK_EXPECT_PANIC(advance_list_too_far(), "advancing io slices beyond their length");
  HESK_EXPECT_PANIC(probe_with_liar(), "range end index 33 out of range for slice of length 32");
}

}  // namespace
