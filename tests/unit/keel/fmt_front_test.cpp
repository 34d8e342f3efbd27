// The compile-time front end: the grammar, the records it builds, user types, and sinks.
#include <gtest/gtest.h>

#include <string>

#include "keel/fmt/format.h"
#include "unit/keel/fmt_test_util.h"

using fmt_test::format;
using keel::Str;
using keel::fmt::Formatter;
using keel::fmt::Result;

namespace {

TEST(FmtFront, Grammar) {
  int a = 1, b = -22;
  unsigned w = 7;
  EXPECT_EQ(format<"plain">(), "plain");
  EXPECT_EQ(format<"{{}} {{{}}} }}{{">(a), "{} {1} }{");
  EXPECT_EQ(format<"{} {} {}">(a, b, Str("s")), "1 -22 s");
  EXPECT_EQ(format<"{1} {0} {1}">(a, b), "-22 1 -22");
  EXPECT_EQ(format<"[{:5}] [{:<5}] [{:^5}] [{:>5}]">(a, a, a, a), "[    1] [1    ] [  1  ] [    1]");
  EXPECT_EQ(format<"[{:*^6}] [{:é<4}] [{:<<3}] [{:>>3}]">(a, a, a, a), "[**1***] [1ééé] [1<<] [>>1]");
  EXPECT_EQ(format<"{:+} {:+} {:-}">(a, b, a), "+1 -22 1");
  EXPECT_EQ(format<"{:05} {:+05} {:<05} {:#06x} {:#b}">(b, a, a, 255, 5), "-0022 +0001 00001 0x00ff 0b101");
  EXPECT_EQ(format<"[{:1$}] [{0:>1$}]">(a, w), "[      1] [      1]");
  EXPECT_EQ(format<"[{:0$}]">(w), "[      7]");
  EXPECT_EQ(format<"[{0:>1$}] [{0:<2$}]">(a, w, 3), "[      1] [1  ]");
  // '.*' takes the precision from the next argument in order, then the value.
  EXPECT_EQ(format<"[{:.*}] [{:.0$}] [{:>8.3}]">(2, Str("abcdef"), Str("xyz"), Str("abcdef")),
            "[ab] [xy] [     abc]");
  EXPECT_EQ(format<"[{1:.*}]">(3, Str("hello")), "[hel]");
  EXPECT_EQ(format<"{:?} {:x?} {:X?} {:#x?}">(255, 255, 255, 255), "255 ff FF 0xff");
  EXPECT_EQ(format<"{:x} {:X} {:o} {:#o} {:b} {:e} {:E}">(254, 254, 8, 8, 5, 1500, 1500),
            "fe FE 10 0o10 101 1.5e3 1.5E3");
  // A negative count counts as zero.
  EXPECT_EQ(format<"[{:1$}]">(a, -4), "[1]");
}

// What a prepared format holds, read within the call that built it (the prepared format
// itself cannot be kept).
struct Records {
  const Str* pieces;
  size_t pieces_len;
  size_t args_len;
  const keel::fmt::Placeholder* placeholders;
  size_t placeholders_len;
  keel::Option<Str> text;
};
Records records(const keel::fmt::Arguments& a) {
  return {a.pieces, a.pieces_len, a.args_len, a.placeholders, a.placeholders_len, a.as_str()};
}

// Formats without options and with arguments in order carry no placeholder records; the
// pieces and records are static data shared by every use.
TEST(FmtFront, RecordsBuiltAtCompileTime) {
  int x = 3;
  Records plain = records(keel::fmt::format_args<"a{}b{:?}c">(x, x));
  EXPECT_EQ(plain.placeholders, nullptr);
  EXPECT_EQ(plain.pieces_len, 3u);
  EXPECT_EQ(plain.args_len, 2u);

  Records first = records(keel::fmt::format_args<"{} {0:>4} {0}">(x));
  EXPECT_NE(first.placeholders, nullptr);
  EXPECT_EQ(first.placeholders_len, 3u);
  EXPECT_EQ(first.args_len, 1u);  // the same argument with the same trait is one entry
  EXPECT_EQ(first.pieces_len, 3u);
  EXPECT_EQ(first.pieces[0], Str(""));
  Records again = records(keel::fmt::format_args<"{} {0:>4} {0}">(x));
  EXPECT_EQ(first.pieces, again.pieces);
  EXPECT_EQ(first.placeholders, again.placeholders);

  // Entries are laid out in order of use, so reordered arguments need no records either.
  Str p = "p", q = "q";
  Records reordered = records(keel::fmt::format_args<"{1}{0}">(p, q));
  EXPECT_EQ(reordered.placeholders, nullptr);
  EXPECT_EQ(fmt_test::format<"{1}{0}">(p, q), "qp");
  Records reused = records(keel::fmt::format_args<"{1}{0}{1}">(p, q));
  EXPECT_NE(reused.placeholders, nullptr);
  EXPECT_EQ(reused.args_len, 2u);
  EXPECT_EQ(fmt_test::format<"{1}{0}{1}">(p, q), "qpq");
  Records constant = records(keel::fmt::format_args<"just {{text}}">());
  ASSERT_TRUE(constant.text.is_some());
  EXPECT_EQ(*constant.text, Str("just {text}"));
}

struct Point {
  int x, y;
  Result fmt_display(Formatter& f) const { return keel::fmt::write_to<"({}, {})">(f, x, y); }
  Result fmt_debug(Formatter& f) const {
    return f.debug_struct("Point").field("x", x).field("y", y).finish();
  }
};

struct Meters {
  double value_is_not_used;
  int whole;
};

}  // namespace

template <>
struct keel::fmt::Display<Meters> {
  static Result fmt(const Meters& m, Formatter& f) {
    // Options of the placeholder reach the implementation.
    return keel::fmt::write_to<"{}m{}">(f, m.whole, f.alternate() ? "!" : "");
  }
};

namespace {

TEST(FmtFront, UserTypes) {
  Point p{1, -2};
  EXPECT_EQ(format<"{} {:?} {:#?}">(p, p, p), "(1, -2) Point { x: 1, y: -2 } Point {\n    x: 1,\n    y: -2,\n}");
  Meters m{0, 12};
  EXPECT_EQ(format<"{} {:#}">(m, m), "12m 12m!");
}

TEST(FmtFront, SupportTypes) {
  keel::Option<int> some = 4, none;
  EXPECT_EQ(format<"{:?} {:?}">(some, none), "Some(4) None");
  keel::Result<int, Str> ok = keel::Ok(1), err = keel::Err(Str("bad"));
  EXPECT_EQ(format<"{:?} {:?}">(ok, err), "Ok(1) Err(\"bad\")");
  int arr[3] = {1, 2, 3};
  keel::Slice<const int> s(arr, 3);
  EXPECT_EQ(format<"{:?} {:?} {:?}">(s, arr, keel::Unit{}), "[1, 2, 3] [1, 2, 3] ()");
  EXPECT_EQ(format<"{} {:?} {:e} {:.2} {:>6.1E}">(1.5, 1.0, 1234.5, 3.14159, 2.5f), "1.5 1.0 1.2345e3 3.14  2.5E0");
  const char* cs = "c-string";
  EXPECT_EQ(format<"{} {:?}">(cs, cs), "c-string \"c-string\"");
  int* ptr = reinterpret_cast<int*>(0x1234);
  EXPECT_EQ(format<"{:p} {:?} {:#p}">(ptr, ptr, ptr), "0x1234 0x1234 0x0000000000001234");
}

// write_to accepts a Sink, a Formatter, anything with as_sink(), and any type with write_str.
TEST(FmtFront, Sinks) {
  hesk_test::RecordingSink target;
  keel::fmt::Sink sink = keel::fmt::as_sink(target);
  ASSERT_TRUE(keel::fmt::write_to<"{}-">(sink, 1).is_ok());
  ASSERT_TRUE(keel::fmt::write_to<"{}">(keel::fmt::as_sink(target), 2).is_ok());
  ASSERT_TRUE(sink.write_fmt(keel::fmt::format_args<"/{}">(3)).is_ok());
  ASSERT_TRUE(keel::fmt::write_to<"{:?}">(target, -4).is_ok());
  // A lone argument written through a Formatter gets a Formatter of its own: the outer
  // options do not apply to it.
  keel::fmt::Formatter outer(sink.self, sink.vtable);
  outer.set_width(true, 6);
  outer.set_flags(keel::fmt::flags::PLUS_SIGN);
  ASSERT_TRUE(keel::fmt::write_to<"{}">(outer, 5).is_ok());
  ASSERT_TRUE(keel::fmt::write_to<"{0:?}">(outer, 'x').is_ok());
  EXPECT_EQ(target.out, "1-2/3-45'x'");
}

}  // namespace
