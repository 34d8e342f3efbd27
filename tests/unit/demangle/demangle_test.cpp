// Demangling of both schemes: every production of the grammar in plain and alternate form,
// the suffix rules, the limits and malformed names.
#include <gtest/gtest.h>

#include <string>

#include "demangle/demangle.h"
#include "unit/support/render.h"

namespace {

using hesk_test::render;

// The length is passed explicitly. Callers keep the string alive until rendering has finished.
keel::Str S(const std::string& s) { return keel::Str(s.data(), s.size()); }

std::string plain(const demangle::Demangle& d) { return render([&](keel::fmt::Formatter& f) { return d.fmt_display(f); }); }
// In alternate form the output drops trailing legacy hashes, crate disambiguators and integer type
// suffixes, as the tables below show.
std::string alt(const demangle::Demangle& d) {
  return render([&](keel::fmt::Formatter& f) { return d.fmt_display(f); }, {.flags = keel::fmt::flags::ALTERNATE});
}
// The compact-scheme printer on its own, for text that demangle() would not recognise.
std::string print_v0(const std::string& inner) {
  // The text starts after the "_V" prefix, so offsets in back-references count from its first
  // character.
  demangle::v0::Demangle d{S(inner)};
  return render([&](keel::fmt::Formatter& f) { return d.fmt_display(f); });
}

// Base-62 position of a back-reference: "B" + digits + "_", where "_" alone is 0.
std::string backref(size_t pos) {
  static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (pos == 0) return "B_";
  std::string d;
  // The digits encode pos - 1, because zero already has the bare form. Position 1 gives "B0_", 62
  // gives "BZ_", and 63 gives "B10_": 62 % 62 yields '0', then 62 / 62 yields a leading '1'.
  // Testing v after the insertion makes sure that a value of 0 still produces a digit.
  for (size_t v = pos - 1;; v /= 62) {
    d.insert(d.begin(), DIGITS[v % 62]);
    if (v < 62) break;
  }
  return "B" + d + "_";
}

// One row of a table. In most tables sym is a whole symbol, but the constants test stores only a
// generic argument there and builds the symbol around it.
struct Case {
  const char* sym;
  const char* plain;
  const char* alt;  // null: the same as plain
};

// Both forms are rendered from the same parsed value, so printing must leave it unchanged.
void check(const Case& c) {
  demangle::Demangle d = demangle::demangle(keel::Str::from_cstr(c.sym));
  EXPECT_EQ(plain(d), c.plain) << c.sym;
  EXPECT_EQ(alt(d), c.alt ? c.alt : c.plain) << c.sym << " (alternate)";
}

TEST(Demangle, Legacy) {
  // Each element is a decimal length followed by that many bytes, and "E" closes the list. A hash
  // is an 'h' with hex digits in either case, so "h0AbC9f" is dropped in alternate form while
  // "hnot0" stays. An underscore in front of a leading escape is not printed, and ".." becomes
  // "::" while a single dot is kept. The ".llvm." suffix goes only when upper-case hex digits or
  // '@' follow it, which is why ".llvm.abc" survives.
  const Case cases[] = {
      {"_ZN4testE", "test", nullptr},
      {"_ZN3foo3bar17h0123456789abcdefE", "foo::bar::h0123456789abcdef", "foo::bar"},
      {"_ZN3foo7h0AbC9fE", "foo::h0AbC9f", "foo"},
      {"_ZN3foo1hE", "foo::h", nullptr},
      {"_ZN3foo5hnot0E", "foo::hnot0", nullptr},
      {"_ZN17h0123456789abcdef3fooE", "h0123456789abcdef::foo", nullptr},  // a hash only counts last
      {"ZN3foo3barE", "foo::bar", nullptr},
      {"__ZN3foo3barE", "foo::bar", nullptr},
      {"_ZN9$LT$T$GT$3fooE", "<T>::foo", nullptr},
      {"_ZN7a$u20$b1cE", "a b::c", nullptr},
      {"_ZN6a..b.c1dE", "a::b.c::d", nullptr},
      {"_ZN31$SP$$BP$$RF$$LT$$GT$$LP$$RP$$C$E", "@*&<>(),", nullptr},
      {"_ZN5_$LT$1xE", "<::x", nullptr},
      {"_ZN5$u7e$E", "~", nullptr},
      {"_ZN8$u1f600$E", "\xF0\x9F\x98\x80", nullptr},
      // Escapes that are not understood stop the decoding; the rest of the element stays.
      {"_ZN8a$XX$b$CE", "a$XX$b$C", nullptr},
      {"_ZN5$u2A$E", "$u2A$", nullptr},
      {"_ZN5$u7f$E", "$u7f$", nullptr},
      {"_ZN7$ud800$E", "$ud800$", nullptr},
      {"_ZN4a$LT1xE", "a$LT::x", nullptr},
      {"_ZN0E", "", nullptr},
      // Suffixes: the optimiser's ".llvm." part is dropped, other dotted text is kept.
      {"_ZN3foo3bar17h0123456789abcdefE.llvm.0A1B@2C", "foo::bar::h0123456789abcdef", "foo::bar"},
      {"_ZN3foo3barE.cold", "foo::bar.cold", nullptr},
      {"_ZN3fooE.llvm.abc", "foo.llvm.abc", nullptr},
      {"_ZN3fooE.isra.0", "foo.isra.0", nullptr},
      {"_ZN3fooE.", "foo.", nullptr},
  };
  for (const Case& c : cases) check(c);
}

TEST(Demangle, NamesInNeitherSchemePassThrough) {
  // Among the rejected names are one with text after the closing "E" that does not start with a
  // dot, lengths that run past the end or overflow, and non-ASCII bytes. The literal before "E" is
  // split because a hex escape takes in every hex digit that follows, and 'E' is one.
  const char* const names[] = {
      "main", "_Z5entryv", "_ZN4hesk2rt5startEv", "_ZN3foo", "_ZN3fo", "_ZN3fooE rest", "_ZNa", "_ZN2\xC3\xA9" "E",
      "_ZN99999999999999999999999E", "_ZN3fooE.\xC3\xA9", "_V", "V", "_Vx", "_VNvC1a1fE", "_VNvC1a", "__VC",
      "_VINvC1a1fNtB9_1SE",  // a back-reference that points forward
      "_VNvC1au4abc_", "",
  };
  for (const char* n : names) {
    keel::Str s = keel::Str::from_cstr(n);
    demangle::Demangle d = demangle::demangle(s);
    // Having no style marks a name as unrecognised. It is then printed unchanged in both forms,
    // while try_demangle reports the same case as an error.
    EXPECT_FALSE(d.style.is_some()) << n;
    EXPECT_EQ(plain(d), n);
    EXPECT_EQ(alt(d), n);
    EXPECT_TRUE(demangle::try_demangle(s).is_err()) << n;
  }
  // The accepted counterpart: the parsed name prints alike through display, through debug and
  // through its style alone.
  auto ok = demangle::try_demangle("_ZN3fooE");
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(hesk_test::display(ok.value()), "foo");
  EXPECT_EQ(hesk_test::debug(ok.value()), "foo");
  EXPECT_EQ(hesk_test::display(*ok.value().style), "foo");
  EXPECT_EQ(hesk_test::display(demangle::demangle(std::string_view("_ZN3fooE"))), "foo");
}

TEST(Demangle, CompactPaths) {
  // "C" starts a crate root and "N" adds a name to the path after its namespace letter; upper-case
  // letters mark special namespaces such as closures. A missing disambiguator means 0, "s_" means
  // 1, and digits mean their base-62 value plus 2: "s1234_" is 246206 + 2 = 246208, printed as
  // 3c1c0. Back-references count from after the prefix: in "_VINvC1a1fNtC1a1SB7_E", "B7_" is
  // offset 8, where "NtC1a1S" begins. Punycode that cannot be decoded is printed raw inside
  // "punycode{}", with '-' as the separator.
  const Case cases[] = {
      {"_VNvC7mycrate3foo", "mycrate::foo", nullptr},
      {"VNvC7mycrate3foo", "mycrate::foo", nullptr},
      {"__VNvC7mycrate3foo", "mycrate::foo", nullptr},
      {"_VNvCs_7mycrate3foo", "mycrate[1]::foo", "mycrate::foo"},
      {"_VNvCs1234_7mycrate3foo", "mycrate[3c1c0]::foo", "mycrate::foo"},
      {"_VNCNvC4main4func0", "main::func::{closure#0}", nullptr},
      {"_VNCNvC4main4funcs_0", "main::func::{closure#1}", nullptr},
      {"_VNCNvC4main4func4name", "main::func::{closure:name#0}", nullptr},
      {"_VNSNvC4main4func0", "main::func::{shim#0}", nullptr},
      {"_VNQNvC4main4func0", "main::func::{Q#0}", nullptr},
      {"_VNvNtC1a0_1f", "a::f", nullptr},  // an internal namespace with no name adds nothing
      {"_VNvMC3fooNtC3foo4Type3bar", "<foo::Type>::bar", nullptr},
      {"_VNvXs_C3fooNtC3foo4TypeNtC3foo5Trait3bar", "<foo::Type as foo::Trait>::bar", nullptr},
      {"_VNvYNtC3foo4TypeNtC3foo5Trait3bar", "<foo::Type as foo::Trait>::bar", nullptr},
      {"_VINvC4core4swaplE", "core::swap::<i32>", nullptr},
      {"_VNvINtC1a3VecmE3new", "a::Vec::<u32>::new", nullptr},
      {"_VINvC1a1fL_KpE", "a::f::<'_, _>", nullptr},
      {"_VINvC1a1fNtC1a1SB7_E", "a::f::<a::S, a::S>", nullptr},
      {"_VINvC1a1fNtB2_1SE", "a::f::<a::S>", nullptr},
      {"_VINvC1a1fKj2a_KB8_E", "a::f::<42usize, 42usize>", "a::f::<42, 42>"},
      {"_VNvC1a1fC1b", "a::f", nullptr},  // the instantiating root is not printed
      {"_VNvC1a1fC1b.cold", "a::f.cold", nullptr},
      {"_VNvC1a1f.llvm.12AB", "a::f", nullptr},
      {"_VNvC1au10Mnchen_3ya", "a::M\xC3\xBCnchen", nullptr},
      {"_VNvC1au3tda", "a::\xC3\xBC", nullptr},
      {"_VNvC1au10r0a2bjk3bp", "a::\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", nullptr},
      {"_VNvC1au9_999999999", "a::punycode{999999999}", nullptr},  // overflows
      {"_VNvC1au8abc_!!!!", "a::punycode{abc-!!!!}", nullptr},
  };
  for (const Case& c : cases) check(c);
  // At most 128 characters come out of a Punycode identifier.
  std::string ascii(128, 'x');
  // The encoded part "tda" adds one character, so 128 ASCII characters would decode to 129 and the
  // raw form is printed instead. The declared length counts the four bytes of "_tda" as well.
  std::string sym = "_VNvC1au" + std::to_string(ascii.size() + 4) + ascii + "_tda";
  EXPECT_EQ(plain(demangle::demangle(S(sym))), "a::punycode{" + ascii + "-tda}");
  ascii.pop_back();
  sym = "_VNvC1au" + std::to_string(ascii.size() + 4) + ascii + "_tda";
  // With 127 ASCII characters the result is exactly 128 and is decoded. In bytes that is "a::",
  // the 127 letters and two for the UTF-8 form of the added character.
  EXPECT_EQ(plain(demangle::demangle(S(sym))).size(), 3 + 127 + 2);
}

TEST(Demangle, CompactTypes) {
  struct TypeCase {
    const char* type;
    const char* plain;
    const char* alt;
  };
  // Lifetimes are numbered from the innermost binder outwards, with "L_" as the erased one, which
  // is left out after "&" and "dyn". "G_" binds one lifetime and "G0_" two, so under "G0_" the
  // index "L0_" is 'b and "L1_" is 'a. A tuple of one keeps its trailing comma, and underscores in
  // an ABI name are printed as hyphens.
  const TypeCase cases[] = {
      {"abcdefhijlmnopstuvxyz", "i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, (), ..., i64, u64, !", nullptr},
      {"Rh", "&u8", nullptr},
      {"RL_h", "&u8", nullptr},
      {"Qt", "&mut u16", nullptr},
      {"Pm", "*const u32", nullptr},
      {"Ox", "*mut i64", nullptr},
      {"Ayj1f_", "[u64; 31usize]", "[u64; 31]"},
      {"Sb", "[bool]", nullptr},
      {"TE", "()", nullptr},
      {"ThE", "(u8,)", nullptr},
      {"TlmE", "(i32, u32)", nullptr},
      {"FEu", "fn()", nullptr},
      {"FhtEm", "fn(u8, u16) -> u32", nullptr},
      {"FUKCEu", "unsafe extern \"C\" fn()", nullptr},
      {"FK7sys_v64hEy", "extern \"sys-v64\" fn(u8) -> u64", nullptr},
      {"FG_RL0_hEu", "for<'a> fn(&'a u8)", nullptr},
      {"FG0_RL0_hRL1_hEu", "for<'a, 'b> fn(&'b u8, &'a u8)", nullptr},
      {"DNtC1a5TraitEL_", "dyn a::Trait", nullptr},
      {"DNtC1a1XNtC1a1YEL_", "dyn a::X + a::Y", nullptr},
      {"DINtC1a5TraitlEp4ItemhEL_", "dyn a::Trait<i32, Item = u8>", nullptr},
      {"DNtC1a5Traitp4Itemhp3OthbEL_", "dyn a::Trait<Item = u8, Oth = bool>", nullptr},
      {"FG_DNtC1a5TraitEL0_Eu", "for<'a> fn(dyn a::Trait + 'a)", nullptr},
      {"NtC1a1S", "a::S", nullptr},
  };
  for (const TypeCase& c : cases) {
    // Each type becomes the only generic argument of a::f, which puts the type parser to work
    // inside a valid symbol.
    std::string sym = std::string("_VINvC1a1f") + c.type + "E";
    std::string want = std::string("a::f::<") + c.plain + ">";
    std::string want_alt = std::string("a::f::<") + (c.alt ? c.alt : c.plain) + ">";
    demangle::Demangle d = demangle::demangle(S(sym));
    EXPECT_EQ(plain(d), want) << sym;
    EXPECT_EQ(alt(d), want_alt) << sym;
  }
  // Bound lifetimes past 'z print as '_ and their depth.
  demangle::Demangle d = demangle::demangle("_VINvC1a1fFGp_RL0_hEuE");
  // "Gp_" binds 27 lifetimes, since 'p' is digit 25 and the count is that plus 2. The first 26
  // take the letters, and "L0_", the innermost, is the one at depth 26.
  std::string want = "a::f::<for<";
  for (int i = 0; i < 26; ++i) want += std::string(i ? ", '" : "'") + char('a' + i);
  want += ", '_26> fn(&'_26 u8)>";
  EXPECT_EQ(plain(d), want);
}

TEST(Demangle, CompactConstants) {
  // Integer values are hex digits ended by '_', with 'n' in front for a negative one: "n2a_" is
  // -42. Leading zeros are ignored, and a value too wide for 64 bits is printed in hex. Strings
  // are hex pairs of UTF-8 bytes. Only the quote that delimits the literal is escaped, so a char
  // escapes the single quote and a string the double one. Compound values get one pair of braces
  // at the outermost level, and nested values get none of their own.
  const Case cases[] = {
      {"Kp", "_", nullptr},
      {"Kj2a_", "42usize", "42"},
      {"Kh_", "0u8", "0"},
      {"Kln2a_", "-42i32", "-42"},
      {"Kx7fffffffffffffff_", "9223372036854775807i64", "9223372036854775807"},
      {"Kyffffffffffffffff_", "18446744073709551615u64", "18446744073709551615"},
      {"Kj002a_", "42usize", "42"},
      {"Ko123456789abcdef01_", "0x123456789abcdef01u128", "0x123456789abcdef01"},
      {"Kb1_", "true", nullptr},
      {"Kb0_", "false", nullptr},
      {"Kc41_", "'A'", nullptr},
      {"Kc27_", "'\\''", nullptr},
      {"Kc22_", "'\"'", nullptr},
      {"Kc1f600_", "'\xF0\x9F\x98\x80'", nullptr},
      {"Ke68690a_", "{*\"hi\\n\"}", nullptr},
      {"KRe6869_", "\"hi\"", nullptr},
      {"KRe2722_", "\"'\\\"\"", nullptr},
      {"KRec3a9_", "\"\xC3\xA9\"", nullptr},
      {"KRb1_", "{&true}", nullptr},
      {"KQb1_", "{&mut true}", nullptr},
      {"KAj1_j2_E", "{[1usize, 2usize]}", "{[1, 2]}"},
      {"KARe61_E", "{[\"a\"]}", nullptr},
      {"KTb1_E", "{(true,)}", nullptr},
      {"KTb1_b0_E", "{(true, false)}", nullptr},
      {"KVNtC1a1SU", "{a::S}", nullptr},
      {"KVNtC1a1STb1_E", "{a::S(true)}", nullptr},
      {"KVNtC1a1SS1xb1_s_1yh1_E", "{a::S { x: true, y: 1u8 }}", "{a::S { x: true, y: 1 }}"},
      {"KVINtC1a1SmEU", "{a::S::<u32>}", nullptr},
  };
  for (const Case& c : cases) {
    // The row holds just the constant, and the wrapper makes it the generic argument of a::f.
    std::string sym = std::string("_VINvC1a1f") + c.sym + "E";
    demangle::Demangle d = demangle::demangle(S(sym));
    EXPECT_EQ(plain(d), std::string("a::f::<") + c.plain + ">") << sym;
    EXPECT_EQ(alt(d), std::string("a::f::<") + (c.alt ? c.alt : c.plain) + ">") << sym;
  }
}

TEST(Demangle, MalformedCompactNamesPrintMarkers) {
  struct Bad {
    const char* inner;
    const char* printed;
  };
  // Text printed before the error is kept, the marker stands where parsing failed, and parts that
  // can no longer be read appear as '?'. The constants fail for a bool other than 0 or 1, a
  // surrogate as a char, bytes that are not UTF-8 and an odd number of hex digits. In "INvC1a1fh"
  // the argument list has no closing "E", so the marker follows the separator.
  const Bad cases[] = {
      {"INvC1a1fNtB9_1SE", "a::f::<{invalid syntax}?>"},  // a back-reference that points forward
      {"Nv", "{invalid syntax}?"},
      {"NvC1au4abc_3foo", "a{invalid syntax}"},          // a Punycode identifier without its encoded part
      {"INvC1a1fKb2_E", "a::f::<{invalid syntax}>"},
      {"INvC1a1fKcd800_E", "a::f::<{invalid syntax}>"},
      {"INvC1a1fKReff_E", "a::f::<{invalid syntax}>"},
      {"INvC1a1fKRe6_E", "a::f::<{invalid syntax}>"},
      {"INvC1a1fRL0_hE", "a::f::<&'{invalid syntax} ?>"},  // a lifetime that no binder bound
      {"INvC1a1fDNtC1a1TEE", "a::f::<dyn a::T{invalid syntax}>"},
      {"INvC1a1fFKu3abcEu", "a::f::<{invalid syntax}>"},  // an ABI in Punycode
      {"INvC1a1fKVNtC1a1SxE", "a::f::<{a::S{invalid syntax}>"},
      {"INvC1a1fKzE", "a::f::<{invalid syntax}>"},
      {"INvC1a1fh", "a::f::<u8, {invalid syntax}>"},
      {"Z", "{invalid syntax}"},
  };
  for (const Bad& c : cases) EXPECT_EQ(print_v0(c.inner), c.printed) << c.inner;
}

TEST(Demangle, Limits) {
  // Nesting deeper than the limit: printed up to the marker, whatever follows.
  std::string deep = "_V";
  // Every "Nv" opens a path inside the previous one, and the matching "1b" names come only after
  // the crate root.
  for (int i = 0; i < 600; ++i) deep += "Nv";
  deep += "C1a";
  for (int i = 0; i < 600; ++i) deep += "1b";
  std::string shown = plain(demangle::demangle(S(deep)));
  // The marker comes first because nothing is printed until the innermost path is reached, and
  // here the limit stops the descent before that. Searching backwards from position 0 makes this a
  // prefix test.
  EXPECT_EQ(shown.rfind("{recursion limit reached}", 0), 0u) << shown.substr(0, 80);
  // Just within the limit it prints in full.
  std::string ok = "_V";
  // The 499 nested names and the crate root make 500 paths.
  for (int i = 0; i < 499; ++i) ok += "Nv";
  ok += "C1a";
  for (int i = 0; i < 499; ++i) ok += "1b";
  std::string full = plain(demangle::demangle(S(ok)));
  // One character for "a", then "::b" for each of the 499 levels.
  EXPECT_EQ(full.size(), 1 + 499 * 3u);

  // Back-references that double the output each level reach the size limit.
  std::string inner = "INvC1a1f";
  // The string is built without "_V", so its size is directly the offset that a back-reference
  // needs. The first tuple starts at 8.
  size_t prev = inner.size();
  inner += "TaaE";
  // Each level is a tuple that refers twice to the one before it. The symbol grows by a few bytes
  // a level while the output doubles: the last tuple alone would expand to 2^25 copies of "i8".
  for (int level = 0; level < 24; ++level) {
    // The offset is taken before appending, so that it marks the start of this level's tuple for
    // the next one.
    size_t here = inner.size();
    inner += "T" + backref(prev) + backref(prev) + "E";
    prev = here;
  }
  std::string sym = "_V" + inner + "E";
  demangle::Demangle big = demangle::demangle(S(sym));
  // The name is still recognised, as the size limit takes effect only when it is printed.
  ASSERT_TRUE(big.style.is_some());
  std::string out = plain(big);
  ASSERT_GT(out.size(), 100u) << out;
  const std::string marker = "{size limit reached}";
  ASSERT_GE(out.size(), marker.size());
  EXPECT_EQ(out.substr(out.size() - marker.size()), marker);
  EXPECT_LE(out.size(), demangle::MAX_SIZE + marker.size());
  // The total may fall a little short of the limit, because a write that does not fit is left out
  // as a whole.
  EXPECT_GT(out.size(), demangle::MAX_SIZE - 64);

  // The legacy scheme has the same limit (a write that would pass it is refused whole), and the
  // suffix still follows.
  std::string huge(demangle::MAX_SIZE + 10, 'x');
  std::string legacy = "_ZN" + std::to_string(huge.size()) + huge + "E.cold";
  std::string cut = plain(demangle::demangle(S(legacy)));
  // The single element is one write over the limit, so none of it appears. Marker and suffix are
  // shorter than 40 characters, so any text after them would show up in this comparison.
  EXPECT_EQ(cut.substr(0, 40), marker + ".cold");
  // The limit is inclusive: an element of exactly MAX_SIZE bytes is printed without a marker.
  std::string fits(demangle::MAX_SIZE, 'x');
  legacy = "_ZN" + std::to_string(fits.size()) + fits + "E";
  EXPECT_EQ(plain(demangle::demangle(S(legacy))).size(), demangle::MAX_SIZE);
}

TEST(Demangle, SinkFailuresArePassedOn) {
  hesk_test::RecordingSink sink;
  sink.fail_at = 1;
  keel::fmt::Formatter f = sink.formatter();
  EXPECT_TRUE(demangle::demangle("_ZN3foo3barE").fmt_display(f).is_err());
  // The first write arrives and the next one fails. That error must reach the caller and must not
  // be turned into a limit marker in the text.
  EXPECT_EQ(sink.out, "foo");
}

}  // namespace
