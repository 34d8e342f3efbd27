// The compact scheme: one printer walks the grammar, either printing or (with no output)
// only checking it. Back-references point to earlier text and are followed only when printing.
#include "demangle/src/schemes.h"
#include "keel/char/escape.h"
#include "keel/str/debug.h"

namespace demangle::v0 {

using detail::is_digit;
using detail::is_lower_hex;
using detail::is_upper;
using keel::Str;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::fmt::ERR;
using keel::fmt::Formatter;
using keel::fmt::OK;
using keel::fmt::Result;

// Turns a symbol in the compact scheme into readable text, and decides beforehand whether a string
// is such a symbol. parse_v0 strips the prefix and runs a Printer without output over the rest,
// which finds syntax errors and where the mangled part ends; Demangle::fmt_display later runs a
// second Printer over the accepted text with a Formatter. Printer's mutually recursive productions
// take bytes from Parser and write as they go, so output order follows the grammar. Parse errors
// are kept in the Printer's state and shown as markers in the text, while a Result of ERR means
// only that writing failed.
enum class ParseError : u8 { None = 0, Invalid, RecursionLimitReached };

// Deepest nesting of paths, types and constants (back-references count one more level).
inline constexpr u32 MAX_DEPTH = 500;
// Longest identifier the Punycode decoder produces, in characters.
inline constexpr usize MAX_PUNYCODE_CHARS = 128;

// An identifier: its ASCII part and, for Punycode identifiers, the encoded part.
struct Ident {
  // When the punycode part is set, this holds the basic characters the decoder starts from, and
  // may be empty.
  Str ascii;
  Str punycode;

  // True for the zero-length identifier "0"; print_path then leaves out the name, for example in
  // "{closure#0}".
  bool is_empty() const { return ascii.len == 0 && punycode.len == 0; }
  Result fmt_display(Formatter& f) const;
};

namespace {

// The fixed parameters of Punycode. Decoding starts at code point 128 because ASCII characters are
// carried unencoded.
constexpr u32 BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72, INITIAL_N = 128;
// The decoder counts in 64 bits but refuses values above 32 bits, so its sums and products cannot
// wrap.
constexpr u64 MAXINT = 0xFFFFFFFFu;

// Bias for the next number, from the size of the last step. With delta 7000, 6 points and first
// set: 7000 / 700 = 10, plus 10 / 6 = 1 gives 11; the loop is skipped as 11 is not above 455, and
// 36 * 11 / 49 gives 8. `points` must not be zero.
u32 adapt(u64 delta, u64 points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  u32 k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return u32(k + (BASE - TMIN + 1) * delta / (delta + SKEW));
}

// Decodes `puny` with `ascii` as the basic code points; false when the text is not valid
// Punycode or decodes to more than MAX_PUNYCODE_CHARS characters.
bool punycode_decode(Str ascii, Str puny, u32 (&out)[MAX_PUNYCODE_CHARS], usize& len) {
  // Checked before the copy, which would otherwise run past the end of `out`.
  if (ascii.len > MAX_PUNYCODE_CHARS) return false;
  len = 0;
  for (char c : ascii) out[len++] = u8(c);
  // n is the code point to insert and i its position. Both carry over from one inserted character
  // to the next, since the text encodes only the differences.
  u64 n = INITIAL_N, i = 0;
  u32 bias = INITIAL_BIAS;
  usize p = 0;
  while (p < puny.len) {
    u64 old_i = i, w = 1;
    // Reads one variable-length number, least significant digit first; a digit below the threshold
    // t ends it. For "gdel" with "5qa": '5' is 31, 'q' is 16 with weight 35, 'a' is 0 and ends it,
    // so i = 31 + 560 = 591.
    for (u64 k = BASE;; k += BASE) {
      if (p >= puny.len) return false;
      char c = puny[p++];
      u64 digit;
      if (c >= 'a' && c <= 'z') {
        digit = u64(c - 'a');
      } else if (c >= 'A' && c <= 'Z') {
        digit = u64(c - 'A');
      } else if (is_digit(c)) {
        digit = u64(c - '0') + 26;
      } else {
        return false;
      }
      // Tests the bound by division, before i grows past MAXINT.
      if (digit > (MAXINT - i) / w) return false;
      i += digit * w;
      // The threshold is k - bias held between 1 and 26: with the initial bias 72 it is 1 for k =
      // 36 and 72, then 26 for k = 108.
      u64 t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
      if (digit < t) break;
      if (w > MAXINT / (BASE - t)) return false;
      w *= BASE - t;
    }
    // There are len + 1 places to insert into, so i counts whole rounds of places, each round
    // raising the code point by one.
    u64 points = len + 1;
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > MAXINT - n) return false;
    // Continuing the example with 5 places: 591 / 5 = 118 makes n 246 (U+00F6), and 591 % 5 = 1
    // puts it after the "g".
    n += i / points;
    i %= points;
    // Surrogates and values above U+10FFFF are not characters and must not reach write_char.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    // Must come before the shift below, which writes to out[len].
    if (len >= MAX_PUNYCODE_CHARS) return false;
    for (usize j = len; j > i; --j) out[j] = out[j - 1];
    out[i] = u32(n);
    ++len;
    // The next insertion is counted from the place after this character.
    ++i;
  }
  return true;
}

// The name of a basic type, empty for other tags.
Str basic_type(u8 tag) {
  // The empty result for other tags matters: print_type takes it as the sign to go on to the
  // compound types. print_const_uint uses the same names as literal suffixes.
  switch (tag) {
    case 'a': return "i8";
    case 'b': return "bool";
    case 'c': return "char";
    case 'd': return "f64";
    case 'e': return "str";
    case 'f': return "f32";
    case 'h': return "u8";
    case 'i': return "isize";
    case 'j': return "usize";
    case 'l': return "i32";
    case 'm': return "u32";
    case 'n': return "i128";
    case 'o': return "u128";
    case 'p': return "_";
    case 's': return "i16";
    case 't': return "u16";
    case 'u': return "()";
    case 'v': return "...";
    case 'x': return "i64";
    case 'y': return "u64";
    case 'z': return "!";
    default: return Str();
  }
}

// Expects a digit that is_lower_hex accepts; hex_nibbles has checked this for the runs passed
// here.
u32 hex_value(char c) { return is_digit(c) ? u32(c - '0') : u32(c - 'a' + 10); }

// A hexadecimal run as a number; false when it does not fit in 64 bits.
bool parse_uint(Str hex, u64& v) {
  while (hex.len > 0 && hex[0] == '0') hex = hex.from(1);
  // Sixteen digits of four bits fill a u64. Leading zeros are gone by now, so they do not count,
  // and an empty run gives 0.
  if (hex.len > 16) return false;
  v = 0;
  for (char c : hex) v = v << 4 | hex_value(c);
  return true;
}

// The next character of a hexadecimal run of UTF-8 bytes (two digits each) from position i;
// false for invalid UTF-8. `hex` has an even length.
bool next_hex_char(Str hex, usize& i, u32& c) {
  // Reads two digits without a bounds check, so the caller must know that at + 1 lies within
  // `hex`.
  auto byte = [&](usize at) { return u32(hex_value(hex[at]) << 4 | hex_value(hex[at + 1])); };
  u32 b0 = byte(i);
  usize extra;
  u32 min;
  // The first byte gives the number of continuation bytes and the smallest value that length may
  // encode. For "c3b6", 0xC3 means one more byte and leaves 3; then 0xB6 adds its low six bits,
  // giving 3 << 6 | 0x36 = 0xF6.
  if (b0 < 0x80) {
    c = b0;
    i += 2;
    return true;
  } else if (b0 >= 0xC2 && b0 < 0xE0) {
    extra = 1, min = 0x80, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    extra = 2, min = 0x800, c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    extra = 3, min = 0x10000, c = b0 & 0x07;
  } else {
    return false;
  }
  // Ensures that the continuation bytes are present before byte() reads them.
  if ((hex.len - i) / 2 < extra + 1) return false;
  for (usize k = 1; k <= extra; ++k) {
    u32 b = byte(i + 2 * k);
    if ((b & 0xC0) != 0x80) return false;
    c = c << 6 | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. i moves only on success.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += 2 * (extra + 1);
  return true;
}

}  // namespace

Result Ident::fmt_display(Formatter& f) const {
  if (punycode.len == 0) return f.write_str(ascii);
  u32 chars[MAX_PUNYCODE_CHARS];
  usize len;
  // When decoding fails the encoded form is shown instead, such as "punycode{gdel-5qa}", with "-"
  // put back as the separator where the symbol has "_".
  if (punycode_decode(ascii, punycode, chars, len)) {
    for (usize i = 0; i < len; ++i)
      if (f.write_char(chars[i]).is_err()) return ERR;
    return OK;
  }
  if (f.write_str("punycode{").is_err()) return ERR;
  if (ascii.len > 0 && (f.write_str(ascii).is_err() || f.write_str("-").is_err())) return ERR;
  if (f.write_str(punycode).is_err()) return ERR;
  return f.write_str("}");
}

// The reading side: the symbol text, the next position and the nesting depth. Every operation
// returns ParseError::None on success.
struct Parser {
  Str sym;
  // Stays at or below sym.len, which the subtraction in ident relies on.
  usize next;
  u32 depth;

  // The 500th level is accepted and the 501st refused. The count is not taken back on failure,
  // because the error ends parsing with this parser.
  ParseError push_depth() {
    if (++depth > MAX_DEPTH) return ParseError::RecursionLimitReached;
    return ParseError::None;
  }
  void pop_depth() { --depth; }

  // None at the end of the text, so callers test it before using the byte.
  keel::Option<u8> peek() const {
    if (next >= sym.len) return keel::None;
    return u8(sym[next]);
  }
  bool eat(u8 b) {
    if (next < sym.len && u8(sym[next]) == b) {
      ++next;
      return true;
    }
    return false;
  }
  ParseError next_byte(u8& b) {
    if (next >= sym.len) return ParseError::Invalid;
    b = u8(sym[next++]);
    return ParseError::None;
  }

  // Lower-case hexadecimal digits ended by "_" (the "_" is consumed, not returned).
  ParseError hex_nibbles(Str& out) {
    // Remembered so that the digits can be returned as a view into the symbol. An empty run, just
    // "_", is accepted.
    usize start = next;
    for (;;) {
      u8 c;
      if (next_byte(c) != ParseError::None) return ParseError::Invalid;
      if (c == '_') break;
      if (!is_lower_hex(char(c))) return ParseError::Invalid;
    }
    out = sym.sub(start, next - 1);
    return ParseError::None;
  }

  // "_" is 0; otherwise base-62 digits ended by "_", plus 1.
  ParseError integer_62(u64& out) {
    if (eat('_')) {
      out = 0;
      return ParseError::None;
    }
    // "0_" gives 1, "a_" gives 11 and "10_" gives 62 + 0 + 1 = 63. The added 1 keeps these apart
    // from the bare "_", which is 0.
    u64 x = 0;
    while (!eat('_')) {
      u8 c;
      if (next_byte(c) != ParseError::None) return ParseError::Invalid;
      u64 d;
      if (is_digit(char(c))) {
        d = c - '0';
      } else if (c >= 'a' && c <= 'z') {
        d = 10 + (c - 'a');
      } else if (is_upper(char(c))) {
        d = 36 + (c - 'A');
      } else {
        return ParseError::Invalid;
      }
      // A number too large for 64 bits makes the symbol invalid rather than wrapping to a wrong
      // value.
      if (__builtin_mul_overflow(x, u64(62), &x) || __builtin_add_overflow(x, d, &x)) return ParseError::Invalid;
    }
    if (__builtin_add_overflow(x, u64(1), &out)) return ParseError::Invalid;
    return ParseError::None;
  }

  // 0 without the tag, else the number after it plus 1.
  ParseError opt_integer_62(u8 tag, u64& out) {
    // An absent tag must differ from a tagged zero, hence the second plus 1: nothing gives 0, "s_"
    // gives 1 and "s0_" gives 2.
    if (!eat(tag)) {
      out = 0;
      return ParseError::None;
    }
    u64 x;
    if (ParseError e = integer_62(x); e != ParseError::None) return e;
    if (__builtin_add_overflow(x, u64(1), &out)) return ParseError::Invalid;
    return ParseError::None;
  }

  ParseError disambiguator(u64& out) { return opt_integer_62('s', out); }

  // An upper-case letter names a special namespace; a lower-case one (internal) gives 0.
  ParseError namespace_(u8& out) {
    u8 c;
    if (next_byte(c) != ParseError::None) return ParseError::Invalid;
    if (is_upper(char(c))) {
      out = c;
    } else if (c >= 'a' && c <= 'z') {
      out = 0;
    } else {
      return ParseError::Invalid;
    }
    return ParseError::None;
  }

  // After a "B": a parser at the referenced position, which lies before the "B", one level deeper.
  ParseError backref(Parser& out) {
    // The caller has just consumed the "B", so it sits one position back.
    usize b_at = next - 1;
    u64 i;
    if (integer_62(i) != ParseError::None) return ParseError::Invalid;
    // Targets must lie strictly before the "B". Positions count from the start of `sym`, which has
    // no prefix.
    if (i >= b_at) return ParseError::Invalid;
    // The new parser inherits the current depth, so chains of back-references also run into
    // MAX_DEPTH.
    out = Parser{sym, usize(i), depth};
    return out.push_depth();
  }

  // Reads an optional "u", a decimal length, an optional "_" and that many bytes. "3foo" gives
  // "foo"; "u8gdel_5qa" gives the ASCII part "gdel" and the encoded part "5qa".
  ParseError ident(Ident& out) {
    bool is_punycode = eat('u');
    u8 c;
    if (next_byte(c) != ParseError::None || !is_digit(char(c))) return ParseError::Invalid;
    usize len = c - '0';
    // A leading zero is the whole length: digits after it belong to whatever follows the empty
    // identifier.
    if (len != 0) {
      while (peek() && is_digit(char(*peek()))) {
        usize d = usize(sym[next++] - '0');
        if (__builtin_mul_overflow(len, usize(10), &len) || __builtin_add_overflow(len, d, &len))
          return ParseError::Invalid;
      }
    }
    // The separator keeps a name that starts with a digit or "_" apart from its length; it is not
    // counted in the length.
    eat('_');
    if (sym.len - next < len) return ParseError::Invalid;
    Str id = sym.sub(next, next + len);
    next += len;
    if (!is_punycode) {
      out = Ident{id, Str()};
      return ParseError::None;
    }
    // Splits at the last "_", since the ASCII part may itself contain underscores. Without one the
    // whole text is encoded. For "gdel_5qa" sep is 5, giving to(4) and from(5).
    usize sep = id.len;
    while (sep > 0 && id[sep - 1] != '_') --sep;
    out = sep == 0 ? Ident{Str(), id} : Ident{id.to(sep - 1), id.from(sep)};
    return out.punycode.len == 0 ? ParseError::Invalid : ParseError::None;
  }
};

// The writing side over a parser. After the first parse error the printer writes its marker and
// every later attempt to parse writes "?"; with no output it only checks the grammar.
class Printer {
 public:
  // A null `out` selects checking. Otherwise the formatter is borrowed and must outlive the
  // printer.
  Printer(Str sym, Formatter* out) : parser_{sym, 0, 0}, out_(out) {}

  Result print_path(bool in_value);
  ParseError error() const { return error_; }
  const Parser& parser() const { return parser_; }
  // False after an error, so parse_v0 does not try a second path once the first has failed.
  bool at_upper() const { return error_ == ParseError::None && parser_.peek() && is_upper(char(*parser_.peek())); }

 private:
  Result print(Str s) { return out_ ? out_->write_str(s) : OK; }
  Result print_char(u32 c) { return out_ ? out_->write_char(c) : OK; }
  Result print_decimal(u64 n) {
    char buf[20];
    return print(detail::decimal(n, buf));
  }
  bool alternate() const { return out_ && out_->alternate(); }
  // Gives false after an error, so optional parts then count as absent and nothing more is
  // consumed.
  bool eat(u8 b) { return error_ == ParseError::None && parser_.eat(b); }
  bool peek_is(u8 b) const { return error_ == ParseError::None && parser_.peek() && *parser_.peek() == b; }

  // Writes the marker of the error (or "?" after an earlier one) and stops parsing.
  Result fail(ParseError e) {
    // Returns the outcome of writing the marker, usually OK, so callers carry on and close their
    // brackets around it.
    Result r = print(error_ != ParseError::None            ? Str("?")
                     : e == ParseError::RecursionLimitReached ? Str("{recursion limit reached}")
                                                              : Str("{invalid syntax}"));
    // The first error is kept because parse_v0 treats Invalid and RecursionLimitReached
    // differently.
    if (error_ == ParseError::None) error_ = e;
    return r;
  }
  Result invalid() { return fail(ParseError::Invalid); }

  template <class F>
  Result skipping_printing(F&& f) {
    // Parsing goes on as usual and still moves the position and records errors; only the text is
    // dropped.
    Formatter* saved = out_;
    out_ = nullptr;
    Result r = f();
    out_ = saved;
    return r;
  }
  template <class F>
  Result print_backref(F&& f);
  template <class F>
  Result print_sep_list(F&& f, Str sep, usize* count = nullptr);
  template <class F>
  Result in_binder(F&& f);

  Result print_ident(const Ident& id) { return out_ ? id.fmt_display(*out_) : OK; }
  Result print_lifetime_from_index(u64 lt);
  Result print_generic_arg();
  Result print_type();
  Result print_dyn_trait();
  Result print_path_maybe_open_generics(bool& open);
  Result print_const(bool in_value);
  Result print_const_uint(u8 tag);
  Result print_const_str_literal();

  Parser parser_;
  ParseError error_ = ParseError::None;
  Formatter* out_;
  // Number of lifetimes introduced by the enclosing "for<...>" binders; print_lifetime_from_index
  // turns indices into names with it.
  u64 bound_lifetime_depth_ = 0;
};

// Runs a parser operation unless an error came before ("?" then); a failure writes its marker
// and ends the current production.
#define HESK_V0_PARSE(call)                                     \
  do {                                                       \
    if (error_ != ParseError::None) return print("?");       \
    if (ParseError e_ = parser_.call; e_ != ParseError::None) \
      return fail(e_);                                       \
  } while (0)
// Passes on formatter failures only. After a parse error the Result is still OK, and error_ is
// what tells.
#define HESK_FMT_TRY(expr) \
  do {                 \
    if ((expr).is_err()) return ERR; \
  } while (0)

// The caller has already consumed the "B". `f` prints the production expected at the target.
template <class F>
Result Printer::print_backref(F&& f) {
  Parser target;
  HESK_V0_PARSE(backref(target));
  // Checking needs no detour: the referenced text was checked where it stands.
  if (!out_) return OK;
  // Saved after the reference was read, so printing resumes just behind it.
  Parser saved = parser_;
  ParseError saved_error = error_;
  parser_ = target;
  error_ = ParseError::None;
  Result r = f();
  parser_ = saved;
  // An error met at the target leaves its marker in the output but does not stop the text around
  // the reference.
  error_ = saved_error;
  return r;
}

// Repeats `f` up to and including the closing "E". Each call of `f` must consume input or set
// error_, or the loop would not end; at the end of the text the failing read sets it.
template <class F>
Result Printer::print_sep_list(F&& f, Str sep, usize* count) {
  usize i = 0;
  while (error_ == ParseError::None && !parser_.eat('E')) {
    if (i > 0) HESK_FMT_TRY(print(sep));
    HESK_FMT_TRY(f());
    ++i;
  }
  if (count) *count = i;
  return OK;
}

template <class F>
Result Printer::in_binder(F&& f) {
  u64 bound;
  HESK_V0_PARSE(opt_integer_62('G', bound));
  if (bound > 0) {
    u64 total;
    // An overflowing total would make indices resolve to wrong names, so it counts as invalid
    // syntax.
    if (__builtin_add_overflow(bound_lifetime_depth_, bound, &total)) return invalid();
    if (!out_) {
      // Without output no names are needed, so the depth rises in one step.
      bound_lifetime_depth_ = total;
    } else {
      HESK_FMT_TRY(print("for<"));
      for (u64 i = 0; i < bound; ++i) {
        if (i > 0) HESK_FMT_TRY(print(", "));
        // Raised one at a time so that index 1 is the lifetime just introduced: from depth 0 a
        // bound of 2 prints "for<'a, 'b> ".
        ++bound_lifetime_depth_;
        HESK_FMT_TRY(print_lifetime_from_index(1));
      }
      HESK_FMT_TRY(print("> "));
    }
  }
  Result r = f();
  // The binder's lifetimes go out of scope here, also when `f` met an error.
  bound_lifetime_depth_ -= bound;
  return r;
}

// Indices count outward from the innermost binding, names from the outermost. With three bound
// lifetimes, index 1 gives 3 - 1 = 2, so 'c, and index 3 gives 'a. Index 0 is the unnamed '_, and
// from 26 on the names are '_26 and so forth.
Result Printer::print_lifetime_from_index(u64 lt) {
  HESK_FMT_TRY(print("'"));
  if (lt == 0) return print("_");
  if (lt > bound_lifetime_depth_) return invalid();
  u64 depth = bound_lifetime_depth_ - lt;
  if (depth < 26) return print_char(u32('a' + depth));
  HESK_FMT_TRY(print("_"));
  return print_decimal(depth);
}

// `in_value` selects the expression form of generics, "::<" instead of "<". Only the normal exit
// at the end gives the depth back; early exits leave it, as parsing has ended by then.
Result Printer::print_path(bool in_value) {
  HESK_V0_PARSE(push_depth());
  u8 tag;
  HESK_V0_PARSE(next_byte(tag));
  switch (tag) {
    case 'C': {
      u64 dis;
      HESK_V0_PARSE(disambiguator(dis));
      Ident name;
      HESK_V0_PARSE(ident(name));
      HESK_FMT_TRY(print_ident(name));
      // The disambiguator appears in hexadecimal as in "foo[1f]", and is left out in the alternate
      // form or when it is 0.
      if (out_ && !alternate() && dis != 0) {
        char buf[20];
        HESK_FMT_TRY(print("["));
        HESK_FMT_TRY(print(detail::lower_hex(dis, buf)));
        HESK_FMT_TRY(print("]"));
      }
      break;
    }
    case 'N': {
      u8 ns;
      HESK_V0_PARSE(namespace_(ns));
      // The parent comes before the name in the symbol as in the output: "NvC3foo3bar" prints
      // "foo::bar".
      HESK_FMT_TRY(print_path(in_value));
      u64 dis;
      HESK_V0_PARSE(disambiguator(dis));
      Ident name;
      HESK_V0_PARSE(ident(name));
      // Special namespaces show their disambiguator: "NCNvC3foo3bar0" prints
      // "foo::bar::{closure#0}". For internal ones it is read but not shown.
      if (ns != 0) {
        HESK_FMT_TRY(print("::{"));
        HESK_FMT_TRY(ns == 'C' ? print("closure") : ns == 'S' ? print("shim") : print_char(ns));
        if (!name.is_empty()) {
          HESK_FMT_TRY(print(":"));
          HESK_FMT_TRY(print_ident(name));
        }
        HESK_FMT_TRY(print("#"));
        HESK_FMT_TRY(print_decimal(dis));
        HESK_FMT_TRY(print("}"));
      } else if (!name.is_empty()) {
        HESK_FMT_TRY(print("::"));
        HESK_FMT_TRY(print_ident(name));
      }
      break;
    }
    case 'M':
    case 'X':
    case 'Y': {
      // "M" and "X" carry a path of their own before the type. It must be parsed to reach the type
      // but is not shown: the result is "<T>" or "<T as Trait>".
      if (tag != 'Y') {
        u64 dis;
        HESK_V0_PARSE(disambiguator(dis));
        HESK_FMT_TRY(skipping_printing([&] { return print_path(false); }));
      }
      HESK_FMT_TRY(print("<"));
      HESK_FMT_TRY(print_type());
      if (tag != 'M') {
        HESK_FMT_TRY(print(" as "));
        HESK_FMT_TRY(print_path(false));
      }
      HESK_FMT_TRY(print(">"));
      break;
    }
    case 'I': {
      HESK_FMT_TRY(print_path(in_value));
      if (in_value) HESK_FMT_TRY(print("::"));
      HESK_FMT_TRY(print("<"));
      HESK_FMT_TRY(print_sep_list([&] { return print_generic_arg(); }, ", "));
      HESK_FMT_TRY(print(">"));
      break;
    }
    case 'B':
      HESK_FMT_TRY(print_backref([&] { return print_path(in_value); }));
      break;
    default:
      return invalid();
  }
  parser_.pop_depth();
  return OK;
}

Result Printer::print_generic_arg() {
  if (eat('L')) {
    u64 lt;
    HESK_V0_PARSE(integer_62(lt));
    return print_lifetime_from_index(lt);
  }
  if (eat('K')) return print_const(false);
  return print_type();
}

Result Printer::print_type() {
  u8 tag;
  HESK_V0_PARSE(next_byte(tag));
  // Basic types return before push_depth, so they use up no nesting level and need no pop.
  if (Str basic = basic_type(tag); basic.len > 0) return print(basic);
  HESK_V0_PARSE(push_depth());
  switch (tag) {
    case 'R':
    case 'Q': {
      HESK_FMT_TRY(print("&"));
      if (eat('L')) {
        u64 lt;
        HESK_V0_PARSE(integer_62(lt));
        // Index 0 is left out, giving "&T" rather than "&'_ T".
        if (lt != 0) {
          HESK_FMT_TRY(print_lifetime_from_index(lt));
          HESK_FMT_TRY(print(" "));
        }
      }
      if (tag == 'Q') HESK_FMT_TRY(print("mut "));
      HESK_FMT_TRY(print_type());
      break;
    }
    case 'P':
    case 'O':
      HESK_FMT_TRY(print(tag == 'P' ? Str("*const ") : Str("*mut ")));
      HESK_FMT_TRY(print_type());
      break;
    case 'A':
    case 'S':
      HESK_FMT_TRY(print("["));
      HESK_FMT_TRY(print_type());
      if (tag == 'A') {
        HESK_FMT_TRY(print("; "));
        HESK_FMT_TRY(print_const(true));
      }
      HESK_FMT_TRY(print("]"));
      break;
    case 'T': {
      usize count;
      HESK_FMT_TRY(print("("));
      HESK_FMT_TRY(print_sep_list([&] { return print_type(); }, ", ", &count));
      // The trailing comma tells a one-element tuple "(T,)" from a parenthesised type.
      if (count == 1) HESK_FMT_TRY(print(","));
      HESK_FMT_TRY(print(")"));
      break;
    }
    case 'F':
      HESK_FMT_TRY(in_binder([&]() -> Result {
        bool is_unsafe = eat('U');
        bool has_abi = false;
        Str abi;
        if (eat('K')) {
          has_abi = true;
          if (eat('C')) {
            abi = "C";
          } else {
            Ident id;
            HESK_V0_PARSE(ident(id));
            // An ABI name has to be plain, non-empty ASCII text, as it is printed between quotes
            // piece by piece.
            if (id.ascii.len == 0 || id.punycode.len != 0) return invalid();
            abi = id.ascii;
          }
        }
        if (is_unsafe) HESK_FMT_TRY(print("unsafe "));
        if (has_abi) {
          HESK_FMT_TRY(print("extern \""));
          // "_" in the ABI name stands for "-".
          for (usize start = 0; start <= abi.len;) {
            // "C_unwind" yields the pieces 0..1 and 2..8, printed as "C-unwind"; start then
            // becomes 9, past the length 8, and the loop ends.
            usize end = start;
            while (end < abi.len && abi[end] != '_') ++end;
            if (start > 0) HESK_FMT_TRY(print("-"));
            HESK_FMT_TRY(print(abi.sub(start, end)));
            start = end + 1;
          }
          HESK_FMT_TRY(print("\" "));
        }
        HESK_FMT_TRY(print("fn("));
        HESK_FMT_TRY(print_sep_list([&] { return print_type(); }, ", "));
        HESK_FMT_TRY(print(")"));
        // A unit return type is consumed and not shown.
        if (!eat('u')) {
          HESK_FMT_TRY(print(" -> "));
          HESK_FMT_TRY(print_type());
        }
        return OK;
      }));
      break;
    case 'D': {
      HESK_FMT_TRY(print("dyn "));
      HESK_FMT_TRY(in_binder([&] { return print_sep_list([&] { return print_dyn_trait(); }, " + "); }));
      // The lifetime bound is mandatory and read after in_binder has returned, so it cannot refer
      // to the lifetimes of the "for<...>".
      if (!eat('L')) return invalid();
      u64 lt;
      HESK_V0_PARSE(integer_62(lt));
      if (lt != 0) {
        HESK_FMT_TRY(print(" + "));
        HESK_FMT_TRY(print_lifetime_from_index(lt));
      }
      break;
    }
    case 'B':
      HESK_FMT_TRY(print_backref([&] { return print_type(); }));
      break;
    default:
      // Any other type is a path; its tag is read again there.
      --parser_.next;
      // A path used as a type takes two levels of depth, one here and one in print_path.
      HESK_FMT_TRY(print_path(false));
      break;
  }
  parser_.pop_depth();
  return OK;
}

// Sets `open` when it has written "<" and the arguments but no ">", so that print_dyn_trait can
// add its bindings to the same list.
Result Printer::print_path_maybe_open_generics(bool& open) {
  open = false;
  if (eat('B')) return print_backref([&] { return print_path_maybe_open_generics(open); });
  if (eat('I')) {
    HESK_FMT_TRY(print_path(false));
    HESK_FMT_TRY(print("<"));
    HESK_FMT_TRY(print_sep_list([&] { return print_generic_arg(); }, ", "));
    open = true;
    return OK;
  }
  return print_path(false);
}

Result Printer::print_dyn_trait() {
  bool open;
  HESK_FMT_TRY(print_path_maybe_open_generics(open));
  while (eat('p')) {
    // Continues the open list or starts one, giving "Trait<T, Name = U>" or "Trait<Name = U>".
    HESK_FMT_TRY(print(open ? Str(", ") : Str("<")));
    open = true;
    Ident name;
    HESK_V0_PARSE(ident(name));
    HESK_FMT_TRY(print_ident(name));
    HESK_FMT_TRY(print(" = "));
    HESK_FMT_TRY(print_type());
  }
  if (open) HESK_FMT_TRY(print(">"));
  return OK;
}

Result Printer::print_const_uint(u8 tag) {
  Str hex;
  HESK_V0_PARSE(hex_nibbles(hex));
  u64 v;
  // "7b_" with tag 'j' prints "123usize". A value too wide for 64 bits is shown as its original
  // hexadecimal digits.
  if (parse_uint(hex, v)) {
    HESK_FMT_TRY(print_decimal(v));
  } else {
    HESK_FMT_TRY(print("0x"));
    HESK_FMT_TRY(print(hex));
  }
  if (!alternate()) HESK_FMT_TRY(print(basic_type(tag)));
  return OK;
}

Result Printer::print_const_str_literal() {
  Str hex;
  HESK_V0_PARSE(hex_nibbles(hex));
  // next_hex_char reads digits in pairs and relies on an even length.
  if (hex.len % 2 != 0) return invalid();
  u32 c;
  // The whole literal is checked before the opening quote is written, so the error marker does not
  // land inside a half-printed string.
  for (usize i = 0; i < hex.len;)
    if (!next_hex_char(hex, i, c)) return invalid();
  if (!out_) return OK;
  // Debug escaping of a string, the single quote left as it is.
  constexpr keel::char_::EscapeDebugExtArgs STR_ESCAPES{true, false, true};
  HESK_FMT_TRY(print("\""));
  for (usize i = 0; i < hex.len;) {
    // The result needs no test here, as the first pass accepted the same digits.
    next_hex_char(hex, i, c);
    keel::char_::EscapeDebug e = keel::char_::escape_debug_ext(c, STR_ESCAPES);
    HESK_FMT_TRY(e.is_char() ? print_char(c) : print(e.as_str()));
  }
  return print("\"");
}

// `in_value` is true where an expression may stand bare, such as an array length. As a generic
// argument, the tuple "Th1_h2_E" prints "{(1u8, 2u8)}"; nested constants get true, so only the
// outermost has braces.
Result Printer::print_const(bool in_value) {
  u8 tag;
  HESK_V0_PARSE(next_byte(tag));
  HESK_V0_PARSE(push_depth());
  bool braced = false;
  // Constants that are expressions need braces outside value position.
  auto open_brace = [&]() -> Result {
    if (in_value) return OK;
    braced = true;
    return print("{");
  };
  switch (tag) {
    case 'p':
      HESK_FMT_TRY(print("_"));
      break;
    case 'h':
    case 't':
    case 'm':
    case 'y':
    case 'o':
    case 'j':
      HESK_FMT_TRY(print_const_uint(tag));
      break;
    case 'a':
    case 's':
    case 'l':
    case 'x':
    case 'n':
    case 'i':
      // The sign precedes the magnitude: "ln5_" prints "-5i32".
      if (eat('n')) HESK_FMT_TRY(print("-"));
      HESK_FMT_TRY(print_const_uint(tag));
      break;
    case 'b': {
      Str hex;
      HESK_V0_PARSE(hex_nibbles(hex));
      u64 v;
      // parse_uint must succeed first, as `v` is not usable otherwise; values other than 0 and 1
      // are invalid.
      if (!parse_uint(hex, v) || v > 1) return invalid();
      HESK_FMT_TRY(print(v ? Str("true") : Str("false")));
      break;
    }
    case 'c': {
      Str hex;
      HESK_V0_PARSE(hex_nibbles(hex));
      u64 v;
      // Keeps surrogates and out-of-range values from debug_char.
      if (!parse_uint(hex, v) || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return invalid();
      if (out_) HESK_FMT_TRY(keel::fmt::debug_char(u32(v), *out_));
      break;
    }
    case 'e':
      HESK_FMT_TRY(open_brace());
      // A quoted literal denotes a reference to a string, so a bare str value is written with a
      // dereference.
      HESK_FMT_TRY(print("*"));
      HESK_FMT_TRY(print_const_str_literal());
      break;
    case 'R':
    case 'Q':
      // A shared reference to a str is just the literal, so "&*" and the braces are dropped.
      if (tag == 'R' && peek_is('e')) {
        eat('e');
        HESK_FMT_TRY(print_const_str_literal());
        break;
      }
      HESK_FMT_TRY(open_brace());
      HESK_FMT_TRY(print(tag == 'Q' ? Str("&mut ") : Str("&")));
      HESK_FMT_TRY(print_const(true));
      break;
    case 'A':
      HESK_FMT_TRY(open_brace());
      HESK_FMT_TRY(print("["));
      HESK_FMT_TRY(print_sep_list([&] { return print_const(true); }, ", "));
      HESK_FMT_TRY(print("]"));
      break;
    case 'T': {
      usize count;
      HESK_FMT_TRY(open_brace());
      HESK_FMT_TRY(print("("));
      HESK_FMT_TRY(print_sep_list([&] { return print_const(true); }, ", ", &count));
      if (count == 1) HESK_FMT_TRY(print(","));
      HESK_FMT_TRY(print(")"));
      break;
    }
    case 'V': {
      HESK_FMT_TRY(open_brace());
      HESK_FMT_TRY(print_path(true));
      u8 kind;
      HESK_V0_PARSE(next_byte(kind));
      // A unit variant or struct has nothing after its path; the break still reaches the closing
      // brace below.
      if (kind == 'U') break;
      if (kind == 'T') {
        HESK_FMT_TRY(print("("));
        HESK_FMT_TRY(print_sep_list([&] { return print_const(true); }, ", "));
        HESK_FMT_TRY(print(")"));
      } else if (kind == 'S') {
        HESK_FMT_TRY(print(" { "));
        HESK_FMT_TRY(print_sep_list(
            [&]() -> Result {
              // Field names carry a disambiguator that has to be read past but is not shown.
              u64 dis;
              HESK_V0_PARSE(disambiguator(dis));
              Ident name;
              HESK_V0_PARSE(ident(name));
              HESK_FMT_TRY(print_ident(name));
              HESK_FMT_TRY(print(": "));
              return print_const(true);
            },
            ", "));
        HESK_FMT_TRY(print(" }"));
      } else {
        return invalid();
      }
      break;
    }
    case 'B':
      // The target opens and closes its own braces according to `in_value`, so `braced` stays
      // false here.
      HESK_FMT_TRY(print_backref([&] { return print_const(in_value); }));
      break;
    default:
      return invalid();
  }
  if (braced) HESK_FMT_TRY(print("}"));
  parser_.pop_depth();
  return OK;
}

#undef HESK_V0_PARSE
#undef HESK_FMT_TRY

Result Demangle::fmt_display(Formatter& f) const {
  Printer p(inner, &f);
  // Prints only the first path. An instantiating root that parse_v0 accepted stays in `inner` but
  // is not shown.
  return p.print_path(true);
}

}  // namespace demangle::v0

namespace demangle::detail {

keel::Option<Parsed<v0::Demangle>> parse_v0(keel::Str s) {
  keel::Str inner;
  // The length tests leave at least one character after the prefix, which the look at inner[0]
  // below needs.
  if (s.len >= 3 && s.starts_with("_V")) {
    inner = s.from(2);
  } else if (s.len >= 2 && s.starts_with("V")) {
    inner = s.from(1);
  } else if (s.len >= 4 && s.starts_with("__V")) {
    inner = s.from(3);
  } else {
    return keel::None;
  }
  if (!is_upper(inner[0]) || !is_ascii(inner)) return keel::None;
  // A dry run: no output, only the error state and the end position are used.
  v0::Printer check(inner, nullptr);
  (void)check.print_path(false);
  // The instantiating root, when one follows.
  if (check.at_upper()) (void)check.print_path(false);
  // Only invalid syntax rejects the string; one nested too deeply is still accepted as a symbol.
  if (check.error() == v0::ParseError::Invalid) return keel::None;
  // Too deep to check to the end: printed up to the recursion marker, with no suffix.
  keel::Str rest =
      check.error() == v0::ParseError::RecursionLimitReached ? keel::Str() : inner.from(check.parser().next);
  // The symbol keeps what was consumed, including an instantiating root, and `rest` gets the
  // remainder.
  return Parsed<v0::Demangle>{v0::Demangle{inner.to(inner.len - rest.len)}, rest};
}

}  // namespace demangle::detail
