// The format engine: the driver over hand-built records, sink failures, padding, and the
// basic renderings (bool, text, characters, Error).
#include <gtest/gtest.h>

#include <string>

#include "keel/fmt/format.h"
#include "unit/keel/fmt_test_util.h"

using keel::Str;
using keel::fmt::Alignment;
using keel::fmt::Arguments;
using keel::fmt::CountSpec;
using keel::fmt::FormatArg;
using keel::fmt::Formatter;
using keel::fmt::Placeholder;
using hesk_test::RecordingSink;

namespace {

// Matches the type-erased function form that FormatArg::from_value stores beside a value's
// address. The pointer must refer to a u64, since the cast cannot check it.
keel::fmt::Result show_u64(const void* v, Formatter* f) {
  return keel::fmt::Display<keel::u64>::fmt(*static_cast<const keel::u64*>(v), *f);
}

// Formats into a local sink, expects success and returns the text. Callers that need the
// individual writes pass sink_out, which receives a copy before the local sink goes away.
std::string run(const Arguments& a, RecordingSink* sink_out = nullptr) {
  RecordingSink sink;
  keel::fmt::Sink s = keel::fmt::as_sink(sink);
  EXPECT_TRUE(keel::fmt::write(s.self, s.vtable, &a).is_ok());
  if (sink_out) *sink_out = sink;
  return sink.out;
}

// as_str gives the text when the result is known without formatting: no pieces counts as the empty
// string, and one piece without arguments is that piece.
TEST(FmtEngine, ConstantFormats) {
  Arguments empty{nullptr, 0, nullptr, 0, nullptr, 0};
  ASSERT_TRUE(empty.as_str().is_some());
  EXPECT_EQ(*empty.as_str(), Str(""));
  EXPECT_EQ(run(empty), "");

  Str one[1] = {"just text"};
  Arguments a = Arguments::new_const(one, 1);
  ASSERT_TRUE(a.as_str().is_some());
  EXPECT_EQ(*a.as_str(), Str("just text"));
  EXPECT_EQ(run(a), "just text");

  keel::u64 v = 1;
  // The piece is the same as before, but one argument is enough to make as_str return none,
  // because the final text now depends on a value.
  FormatArg arg[1] = {FormatArg::from_value(&v, &show_u64)};
  Arguments with_arg{one, 1, arg, 1, nullptr, 0};
  EXPECT_FALSE(with_arg.as_str().is_some());
}

TEST(FmtEngine, PlaceholderRecordsAndTrailingPiece) {
  keel::u64 a = 42, b = 7;
  // Entry 2 is a count (width 6); entry 3 is a value, so a width taken from it is absent.
  FormatArg args[4] = {FormatArg::from_value(&a, &show_u64), FormatArg::from_value(&b, &show_u64),
                       FormatArg::from_count(6), FormatArg::from_value(&b, &show_u64)};
  // In each record the second count pair is the width, followed by the index of the value to show.
  // The first record takes its width from args[2], which is 6, and its value from args[1], which
  // is 7, giving "7*****".
  Placeholder ph[3] = {
      {CountSpec::Implied, 0, CountSpec::FromArgument, 2, 1, '*', 0, Alignment::Left},
      {CountSpec::Implied, 0, CountSpec::FromArgument, 3, 0, '*', keel::fmt::flags::PLUS_SIGN, Alignment::Right},
      {CountSpec::Implied, 0, CountSpec::Literal, 4, 0, ' ', 0, Alignment::Unknown},
  };
  // Piece i is written before placeholder i, and the one left over goes out after the last
  // placeholder. That makes four pieces for three records.
  Str pieces[4] = {"", "|", "", "<end>"};
  Arguments fa{pieces, 4, args, 4, ph, 3};
  RecordingSink sink;
  // The second record finds a value where its width should be, so "+42" is unpadded. The third has
  // the literal width 4 and no alignment, and numbers then go to the right: "  42".
  EXPECT_EQ(run(fa, &sink), "7*****|+42  42<end>");
  // Empty pieces are skipped rather than written.
  for (const std::string& c : sink.calls) EXPECT_NE(c, "s:");
}

// A null placeholder array means that the arguments are taken in order with default options. The
// piece count may equal the argument count or exceed it by one, and the extra piece is the
// trailing text.
TEST(FmtEngine, DefaultOptionsPathWritesPiecesBeforeEachArgument) {
  keel::u64 a = 1, b = 22;
  FormatArg args[2] = {FormatArg::from_value(&a, &show_u64), FormatArg::from_value(&b, &show_u64)};
  Str pieces[3] = {"a=", ", b=", "."};
  EXPECT_EQ(run(Arguments{pieces, 3, args, 2, nullptr, 0}), "a=1, b=22.");
  EXPECT_EQ(run(Arguments{pieces, 2, args, 2, nullptr, 0}), "a=1, b=22");
}

// A sink failing at call k stops the whole run at once: nothing is called after it.
TEST(FmtEngine, SinkFailureStopsAtOnce) {
  keel::u64 n = 123;
  Str ab = "ab", quoted = "q\"";
  // Builds the arguments anew for each run. The captured variables are locals that outlive the
  // loop, so the references stay valid.
  auto args = [&] { return keel::fmt::format_args<"<{}> and {:>6} and {:?}!">(n, ab, quoted); };
  // A run that succeeds comes first: it gives the number of sink calls, so the loop can fail at
  // each of them, and the complete text to compare with.
  RecordingSink full;
  ASSERT_TRUE(keel::fmt::write_args(full, args()).is_ok());
  size_t total = full.calls.size();
  // Guards the test itself. Too few calls would mean that padding and quoting are not split into
  // separate writes, and the loop would miss failures inside them.
  ASSERT_GT(total, 8u);
  for (size_t k = 0; k < total; ++k) {
    fmt_test::FailingSink sink{k};
    EXPECT_TRUE(keel::fmt::write_args(sink, args()).is_err()) << k;
    // The k accepted calls plus the failing one. Whatever got through before must be a prefix of
    // the full output, with nothing reordered or skipped.
    EXPECT_EQ(sink.calls, k + 1) << k;
    EXPECT_EQ(full.out.compare(0, sink.out.size(), sink.out), 0) << k;
  }
}

// Counts of any size are taken as they are, without arithmetic overflow: the output is
// simply long, and a sink that gives up stops it.
TEST(FmtEngine, HugeCountsStopWithTheSink) {
  // The largest size_t: adding even 1 to it for a sign or a digit would wrap to a small number.
  const size_t huge = ~size_t(0);
  // The sink takes 50 writes and fails on the 51st. A count that wrapped to a small value would
  // let the write succeed, and a padding loop that ignored the error would run practically
  // forever.
  auto check = [](auto&& write) {
    fmt_test::FailingSink sink{50};
    EXPECT_TRUE(write(sink).is_err());
    EXPECT_EQ(sink.calls, 51u);
  };
  check([&](auto& s) { return keel::fmt::write_to<"{:1$}">(s, 7, huge); });
  check([&](auto& s) { return keel::fmt::write_to<"{:<1$}">(s, Str("text"), huge); });
  check([&](auto& s) { return keel::fmt::write_to<"{:01$}">(s, -7, huge); });
  check([&](auto& s) { return keel::fmt::write_to<"{:.1$e}">(s, 7, huge); });
  // Width and precision are both at the limit here, so computing how much padding remains must not
  // overflow when the digits and the zeros are added up.
  check([&](auto& s) { return keel::fmt::write_to<"{:2$.1$e}">(s, 7, huge, huge); });
  check([&](auto& s) { return keel::fmt::write_to<"{:>1$}">(s, 'c', huge); });
  // For text a precision is an upper limit and not a length to fill, so the huge value finishes
  // normally with all four characters.
  EXPECT_EQ(fmt_test::format<"[{:.1$}]">(Str("text"), huge), "[text]");
}

TEST(FmtEngine, CapacityHint) {
  keel::u64 v = 0;
  FormatArg one[1] = {FormatArg::from_value(&v, &show_u64)};
  // Without arguments the hint is the sum of the pieces, 10 + 10 + 20 = 40. With arguments it is
  // doubled, 13 to 26 and 16 to 32, except that an empty first piece with a short total, such as
  // 3, gives 0.
  struct Case {
    std::vector<Str> pieces;
    size_t args;
    size_t hint;
  } cases[] = {
      {{"", "abc"}, 1, 0},
      {{"thirteen char", ""}, 1, 26},
      {{"0123456789", "0123456789", "01234567890123456789"}, 0, 40},
      {{"", "0123456789abcdef"}, 1, 32},
      {{}, 1, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    // The array holds one argument, so a case may ask for 0 or 1. No arguments are passed as a
    // null pointer with length 0.
    Arguments a{c.pieces.data(), c.pieces.size(), c.args ? one : nullptr, c.args, nullptr, 0};
    EXPECT_EQ(a.capacity_hint(), c.hint);
  }
  // Doubling that overflows gives 0.
  Str huge[2] = {Str("x", ~size_t(0) / 2 + 1), Str("")};
  // The first length is half the size_t range, so doubling it wraps. It is far longer than the
  // real text behind the pointer, so these Arguments may be measured but must not be written.
  EXPECT_EQ((Arguments{huge, 2, one, 1, nullptr, 0}).capacity_hint(), 0u);
}

// Separate has_ flags are needed because 0 is a meaningful precision: it removes the whole text,
// whereas an absent one leaves it alone.
struct PadCase {
  Str text;
  bool has_width;
  size_t width;
  bool has_precision;
  size_t precision;
  keel::u32 fill;
  Alignment align;
  std::string expected;
};

TEST(FmtEngine, PadAppliesPrecisionThenWidth) {
  std::string long_e;
  // Forty characters but eighty bytes. At width 42 two fill characters are due; counting bytes
  // would find the text already wide enough and add none.
  for (int i = 0; i < 40; ++i) long_e += "é";
  // Precision cuts first and the width then applies to what is left, so "abc" with precision 0 and
  // width 4 becomes "----". When centering leaves an odd remainder the extra fill goes right: 7 -
  // 2 = 5 splits into 2 and 3.
  const PadCase cases[] = {
      {"abc", false, 0, true, 0, ' ', Alignment::Unknown, ""},
      {"abc", true, 4, true, 0, '-', Alignment::Unknown, "----"},
      {"héllo", false, 0, true, 2, ' ', Alignment::Unknown, "hé"},
      {"héllo", false, 0, true, 9, ' ', Alignment::Unknown, "héllo"},
      {"é", true, 3, false, 0, '*', Alignment::Right, "**é"},
      {"ab", true, 7, false, 0, '.', Alignment::Center, "..ab..."},
      {"ab", true, 5, false, 0, ' ', Alignment::Unknown, "ab   "},
      {"abcdef", true, 3, false, 0, ' ', Alignment::Right, "abcdef"},
      {"ab", true, 4, false, 0, U'→', Alignment::Right, "→→ab"},
      {Str(long_e.data(), long_e.size()), true, 42, false, 0, '#', Alignment::Right, "##" + long_e},
  };
  for (const PadCase& c : cases) {
    std::string out = fmt_test::with_formatter(
        [&](Formatter& f) {
          f.set_width(c.has_width, c.width);
          f.set_precision(c.has_precision, c.precision);
          f.set_fill(c.fill);
          f.set_align(c.align);
        },
        [&](Formatter& f) { return f.pad(c.text); });
    EXPECT_EQ(out, c.expected) << std::string(c.text.ptr, c.text.len);
  }
}

struct IntegralCase {
  bool nonneg;
  Str prefix;
  Str digits;
  keel::u32 flags;
  bool has_width;
  size_t width;
  keel::u32 fill;
  Alignment align;
  std::string expected;
};

TEST(FmtEngine, PadIntegral) {
  using namespace keel::fmt::flags;
  // Sign and prefix count towards the width. Zero padding puts them before the zeros, "-0005" at
  // width 5, and overrides the fill and alignment given. The prefix appears only with ALTERNATE,
  // and the minus sign does not depend on PLUS_SIGN.
  const IntegralCase cases[] = {
      {false, "", "5", ZERO_PAD, true, 5, ' ', Alignment::Unknown, "-0005"},
      {true, "0x", "ff", ALTERNATE | ZERO_PAD, true, 8, ' ', Alignment::Unknown, "0x0000ff"},
      {true, "0x", "ff", ZERO_PAD, true, 6, '*', Alignment::Left, "0000ff"},
      {true, "", "0", PLUS_SIGN, false, 0, ' ', Alignment::Unknown, "+0"},
      {false, "", "3", PLUS_SIGN, false, 0, ' ', Alignment::Unknown, "-3"},
      {true, "0x", "1f", 0, true, 6, ' ', Alignment::Unknown, "    1f"},
      {true, "0x", "1f", ALTERNATE, true, 6, '_', Alignment::Left, "0x1f__"},
      {false, "", "12", 0, true, 6, '^', Alignment::Center, "^-12^^"},
      {true, "", "123456", 0, true, 3, ' ', Alignment::Unknown, "123456"},
  };
  for (const IntegralCase& c : cases) {
    keel::u32 fill_after = 0;
    Alignment align_after = Alignment::Unknown;
    std::string out = fmt_test::with_formatter(
        [&](Formatter& f) {
          f.set_flags(c.flags);
          f.set_width(c.has_width, c.width);
          f.set_fill(c.fill);
          f.set_align(c.align);
        },
        [&](Formatter& f) {
          // Fill and alignment are read back inside the callback, right after the call, while the
          // Formatter is still at hand.
          keel::fmt::Result r = f.pad_integral(c.nonneg, c.prefix, c.digits);
          fill_after = f.fill();
          align_after = f.align();
          return r;
        });
    EXPECT_EQ(out, c.expected);
    // Zero padding changes fill and alignment only for its own duration.
    EXPECT_EQ(fill_after, c.fill);
    EXPECT_EQ(align_after, c.align);
  }
}

TEST(FmtEngine, BasicRenderings) {
  using fmt_test::format;
  // A bool is padded and cut like text: it goes left by default, and precision 2 turns "true" into
  // "tr".
  EXPECT_EQ(format<"{} {:>6} {:<6}|{:.2}">(true, false, true, true), "true  false true  |tr");
  EXPECT_EQ(format<"{:?}">(false), "false");
  EXPECT_EQ(format<"[{:3}] [{:>3}] [{:.0}] [{}]">('a', U'é', 'x', U'😀'), "[a  ] [  é] [] [😀]");
  EXPECT_EQ(format<"{}|{:>4}|{:.3}">(Str("text"), "ab", "abcdef"), "text|  ab|abc");
  keel::fmt::Error e;
  EXPECT_EQ(format<"{}">(e), "an error occurred when formatting an argument");
  // The Display form of Error obeys the precision, while its Debug form ignores the width: {:>9?}
  // still gives five characters.
  EXPECT_EQ(format<"{:.8}|{:?}|{:>9?}">(e, e, e), "an error|Error|Error");
}

TEST(FmtEngine, CharacterWithoutOptionsGoesStraightToWriteChar) {
  RecordingSink sink;
  ASSERT_TRUE(keel::fmt::write_to<"{}{}">(sink, 'a', U'€').is_ok());
  // The recorder marks write_char with "c:" and write_str with "s:", so this log shows one direct
  // character call per argument and no detour through padding.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"c:a", "c:€"}));
}

// A sink with only write_str gets write_char as UTF-8 through the default.
TEST(FmtEngine, DefaultWriteCharEncodesUtf8) {
  struct OnlyStr {
    std::string out;
    keel::fmt::Result write_str(Str s) {
      out.append(s.ptr, s.len);
      return keel::fmt::OK;
    }
  } sink;
  // The four characters take one, two, three and four bytes in UTF-8, which covers every encoded
  // length.
  ASSERT_TRUE(keel::fmt::write_to<"{}{}{}{}">(sink, 'A', U'é', U'€', U'😀').is_ok());
  EXPECT_EQ(sink.out, "Aé€😀");
}

TEST(FmtEngine, StrAndCharDebug) {
  using fmt_test::format;
  EXPECT_EQ(format<"{:?}">(Str("a\"b'c\td\\e\n\r\x01\x7f")), "\"a\\\"b'c\\td\\\\e\\n\\r\\u{1}\\u{7f}\"");
  EXPECT_EQ(format<"{:?}">(Str("héllo wörld \xc2\x85")), "\"héllo wörld \\u{85}\"");
  // The length is given explicitly because a plain C string would end at the embedded zero byte
  // and lose the "b".
  EXPECT_EQ(format<"{:?}">(Str(std::string_view("a\0b", 3).data(), 3)), "\"a\\0b\"");
  // For characters the quoting rule is reversed: the single quote is escaped and the double quote
  // is not.
  EXPECT_EQ(format<"{:?} {:?} {:?} {:?}">('"', '\'', '\n', U'é'), "'\"' '\\'' '\\n' 'é'");
  // Unescaped runs go out in as few writes as possible.
  RecordingSink sink;
  ASSERT_TRUE(keel::fmt::write_to<"{:?}">(sink, Str("abc\tdef")).is_ok());
  // The tab splits the text into two runs with its escape between them, and the surrounding quotes
  // go out as single characters.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"c:\"", "s:abc", "s:\\t", "s:def", "c:\""}));
}

TEST(FmtEngine, ArgumentsAsAnArgumentIgnoresOptions) {
  keel::u64 v = 5;
  // The inner text is 3 characters, so a width of 10 would add 7 spaces if it were applied; the
  // nested arguments are written straight through instead.
  EXPECT_EQ(fmt_test::format<"[{:>10}]">(keel::fmt::format_args<"v={}">(v)), "[v=5]");
}

}  // namespace
