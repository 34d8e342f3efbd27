// The compile-time format front end: a format string given as a template argument is parsed
// and checked during compilation and turned into the records of a prepared format
// (Arguments), whose pieces and placeholder records are static read-only data.
//
//   keel::fmt::format_args<"x = {} {:>8.3}">(a, b)     -> an Arguments value (borrows a, b)
//   keel::fmt::write_to<"{}: {:#x}">(sink, name, v)   -> Result; any sink (below)
//   alloc::format<"{}">(v)                            -> alloc::String (alloc/fmt.h)
//
// Grammar: '{{' and '}}' are literal braces; a placeholder is '{' [index] [':' options] '}'.
//   index:     decimal argument number; without it, the next argument in order.
//   options:   [[fill] align] [sign] ['#'] ['0'] [width] ['.' precision] [type]
//   fill:      any character, when followed by an align character
//   align:     '<' left, '^' centre, '>' right
//   sign:      '+' (PlusSign) or '-' (MinusSign)
//   width:     count
//   precision: count, or '*' (the next argument in order is the precision; the value is
//              the argument after it unless an index was given)
//   count:     decimal literal, or decimal argument number followed by '$'
//   type:      none (Display), '?' (Debug), 'x?' / 'X?' (Debug with hex integers), 'x'
//              (LowerHex), 'X' (UpperHex), 'o' (Octal), 'b' (Binary), 'e' (LowerExp),
//              'E' (UpperExp), 'p' (Pointer)
// Compile-time errors: malformed strings, an index past the arguments given, an argument
// that no placeholder or count uses, an argument whose type lacks the requested trait, and a
// count argument that is not an integer. A negative count argument counts as 0.
//
// Which types can be formatted, and how to add formatting to a type: keel/fmt/traits.h.
//
// The value returned by format_args refers to its arguments and to entries stored in
// itself: use it within the full expression that created it (pass it straight to the
// function that formats it). Copying it into an Arguments does not compile; clang also warns
// (-Wdangling) where it is kept beyond a temporary argument, and the test command rejects
// every stored form in the tree (tests/tools/check_format_records.py).
#pragma once

#include <type_traits>
#include <utility>

#include "keel/fmt/builders.h"
#include "keel/fmt/rt.h"
#include "keel/fmt/traits.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"

namespace keel::fmt {

// A string literal as a template argument: format_args<"...">.
template <usize N>
struct FixedString {
  char chars[N] = {};
  consteval FixedString(const char (&s)[N]) {
    for (usize i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr usize size() const { return N - 1; }
};

namespace detail {

// A fixed-size array usable in constant expressions; the empty one has no storage.
template <class T, usize N>
struct Array {
  T v[N];
  constexpr const T* data() const { return v; }
};
template <class T>
struct Array<T, 0> {
  constexpr const T* data() const { return nullptr; }
};

enum class ArgKind : u8 { Display, Debug, LowerHex, UpperHex, Octal, Binary, LowerExp, UpperExp, Pointer, Count };

enum class ParseError : u8 {
  None,
  UnmatchedOpen,
  UnmatchedClose,
  NamedArgument,
  BadArgument,
  BadPrecision,
  BadType,
  NumberTooLarge,
  InvalidUtf8,
};

// One placeholder as written: argument numbers refer to the caller's arguments.
struct ParsedPlaceholder {
  usize arg = 0;
  ArgKind kind = ArgKind::Display;
  u32 fill = ' ';
  u32 flags = 0;
  Alignment align = Alignment::Unknown;
  CountSpec width_kind = CountSpec::Implied;
  u64 width = 0;
  CountSpec precision_kind = CountSpec::Implied;
  u64 precision = 0;
};

// The parse of a format string of N - 1 bytes; literal text is stored unescaped.
template <usize N>
struct Parsed {
  ParseError error = ParseError::None;
  usize error_at = 0;
  char text[N] = {};
  usize text_len = 0;
  usize piece_begin[N] = {};
  usize piece_len[N] = {};
  usize pieces = 0;
  ParsedPlaceholder ph[N] = {};
  usize n_ph = 0;
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Decodes the UTF-8 character at s[i]; 0 bytes on malformed input.
constexpr u32 decode_utf8(const char* s, usize i, usize len, usize* n) {
  u8 b = u8(s[i]);
  usize need = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (need == 0 || i + need > len) {
    *n = 0;
    return 0;
  }
  u32 c = need == 1 ? b : need == 2 ? (b & 0x1F) : need == 3 ? (b & 0x0F) : (b & 0x07);
  for (usize k = 1; k < need; ++k) {
    u8 cb = u8(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      *n = 0;
      return 0;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  *n = need;
  return c;
}

template <usize N>
class Parser {
 public:
  constexpr Parser(const char* s) : s_(s) {}

  constexpr Parsed<N> run() {
    usize piece_start = 0;
    while (i_ < LEN && ok()) {
      char c = s_[i_];
      if (c == '{') {
        if (peek(1) == '{') {
          out_.text[out_.text_len++] = '{';
          i_ += 2;
          continue;
        }
        out_.piece_begin[out_.pieces] = piece_start;
        out_.piece_len[out_.pieces] = out_.text_len - piece_start;
        ++out_.pieces;
        piece_start = out_.text_len;
        ph_start_ = i_;
        ++i_;
        placeholder();
        // An option the parser does not know, with no '}' anywhere after it, is a placeholder
        // that was never closed: report it at its '{'.
        if (out_.error == ParseError::BadType || out_.error == ParseError::BadArgument) {
          bool closed = false;
          for (usize k = out_.error_at; k < LEN; ++k) closed = closed || s_[k] == '}';
          if (!closed) {
            out_.error = ParseError::UnmatchedOpen;
            out_.error_at = ph_start_;
          }
        }
      } else if (c == '}') {
        if (peek(1) != '}') return fail(ParseError::UnmatchedClose);
        out_.text[out_.text_len++] = '}';
        i_ += 2;
      } else {
        out_.text[out_.text_len++] = c;
        ++i_;
      }
    }
    if (ok() && out_.text_len > piece_start) {
      out_.piece_begin[out_.pieces] = piece_start;
      out_.piece_len[out_.pieces] = out_.text_len - piece_start;
      ++out_.pieces;
    }
    return out_;
  }

 private:
  static constexpr usize LEN = N - 1;

  constexpr bool ok() const { return out_.error == ParseError::None; }
  constexpr char peek(usize k) const { return i_ + k < LEN ? s_[i_ + k] : '\0'; }
  constexpr Parsed<N> fail(ParseError e) {
    if (ok()) {
      out_.error = e;
      // An unclosed placeholder is reported at its '{', every other error where it was seen.
      out_.error_at = e == ParseError::UnmatchedOpen ? ph_start_ : i_;
    }
    return out_;
  }

  constexpr u64 number() {
    u64 v = 0;
    while (i_ < LEN && is_digit(s_[i_])) {
      u64 d = u64(s_[i_] - '0');
      if (v > (~u64(0) - d) / 10) {
        fail(ParseError::NumberTooLarge);
        return 0;
      }
      v = v * 10 + d;
      ++i_;
    }
    return v;
  }

  // A count: literal, or argument number followed by '$'.
  constexpr void count(CountSpec* kind, u64* value) {
    u64 v = number();
    if (peek(0) == '$') {
      ++i_;
      *kind = CountSpec::FromArgument;
    } else {
      *kind = CountSpec::Literal;
    }
    *value = v;
  }

  constexpr void placeholder() {
    ParsedPlaceholder sp;
    bool implicit = true;
    if (is_digit(peek(0))) {
      sp.arg = usize(number());
      implicit = false;
    } else if (is_ident_start(peek(0))) {
      fail(ParseError::NamedArgument);
      return;
    }
    if (!ok()) return;
    bool had_options = false;
    if (peek(0) == ':') {
      ++i_;
      had_options = true;
      options(&sp);
      if (!ok()) return;
    }
    if (i_ >= LEN) {
      fail(ParseError::UnmatchedOpen);
      return;
    }
    if (peek(0) != '}') {
      fail(had_options ? ParseError::BadType : ParseError::BadArgument);
      return;
    }
    ++i_;
    if (sp.precision_kind == CountSpec::FromArgument && star_) {
      sp.precision = next_arg_++;
      star_ = false;
    }
    if (implicit) sp.arg = next_arg_++;
    out_.ph[out_.n_ph++] = sp;
  }

  constexpr void options(ParsedPlaceholder* sp) {
    auto align_of = [](char c, Alignment* a) {
      switch (c) {
        case '<': *a = Alignment::Left; return true;
        case '^': *a = Alignment::Center; return true;
        case '>': *a = Alignment::Right; return true;
        default: return false;
      }
    };
    // Fill and alignment: a character followed by an alignment character, or one alone.
    if (i_ < LEN && peek(0) != '}') {
      usize n = 0;
      u32 c = decode_utf8(s_, i_, LEN, &n);
      if (n == 0) {
        fail(ParseError::InvalidUtf8);
        return;
      }
      if (i_ + n < LEN && align_of(s_[i_ + n], &sp->align)) {
        sp->fill = c;
        i_ += n + 1;
      } else if (align_of(peek(0), &sp->align)) {
        ++i_;
      }
    }
    if (peek(0) == '+') {
      sp->flags |= flags::PLUS_SIGN;
      ++i_;
    } else if (peek(0) == '-') {
      sp->flags |= flags::MINUS_SIGN;
      ++i_;
    }
    if (peek(0) == '#') {
      sp->flags |= flags::ALTERNATE;
      ++i_;
    }
    // '0' is the zero flag unless it is the argument number of a width ("0$").
    if (peek(0) == '0' && peek(1) != '$') {
      sp->flags |= flags::ZERO_PAD;
      ++i_;
    }
    if (is_digit(peek(0))) count(&sp->width_kind, &sp->width);
    if (!ok()) return;
    if (peek(0) == '.') {
      ++i_;
      if (peek(0) == '*') {
        ++i_;
        sp->precision_kind = CountSpec::FromArgument;
        star_ = true;
      } else if (is_digit(peek(0))) {
        count(&sp->precision_kind, &sp->precision);
      } else {
        fail(ParseError::BadPrecision);
        return;
      }
    }
    if (!ok()) return;
    switch (peek(0)) {
      case '}': return;
      case '?': sp->kind = ArgKind::Debug; ++i_; return;
      case 'x':
      case 'X':
        if (peek(1) == '?') {
          sp->kind = ArgKind::Debug;
          sp->flags |= peek(0) == 'x' ? flags::DEBUG_LOWER_HEX : flags::DEBUG_UPPER_HEX;
          i_ += 2;
        } else {
          sp->kind = peek(0) == 'x' ? ArgKind::LowerHex : ArgKind::UpperHex;
          ++i_;
        }
        return;
      case 'o': sp->kind = ArgKind::Octal; ++i_; return;
      case 'b': sp->kind = ArgKind::Binary; ++i_; return;
      case 'e': sp->kind = ArgKind::LowerExp; ++i_; return;
      case 'E': sp->kind = ArgKind::UpperExp; ++i_; return;
      case 'p': sp->kind = ArgKind::Pointer; ++i_; return;
      default:
        if (i_ >= LEN) fail(ParseError::UnmatchedOpen);
        else fail(ParseError::BadType);
        return;
    }
  }

  const char* s_;
  usize i_ = 0;
  usize ph_start_ = 0;
  usize next_arg_ = 0;
  bool star_ = false;
  Parsed<N> out_;
};

template <FixedString S>
inline constexpr auto PARSED = Parser<sizeof(S.chars)>(S.chars).run();

struct Entry {
  usize arg;
  ArgKind kind;
};

template <usize N>
struct EntryList {
  Entry v[3 * N] = {};
  usize n = 0;

  constexpr usize add(usize arg, ArgKind kind) {
    for (usize i = 0; i < n; ++i)
      if (v[i].arg == arg && v[i].kind == kind) return i;
    v[n] = Entry{arg, kind};
    return n++;
  }
};

template <usize I, class T, class... R>
struct NthType {
  using type = typename NthType<I - 1, R...>::type;
};
template <class T, class... R>
struct NthType<0, T, R...> {
  using type = T;
};

template <class T>
constexpr u64 to_count(const T& v) {
  if (v < 0) return 0;
  if constexpr (sizeof(T) > 8) {
    if (v > T(~u64(0))) return ~u64(0);
  }
  return u64(v);
}

// The entry of argument number ARG (counted from 0): the compiler's "in instantiation of
// ... FormatArgumentNumber<ARG>" line names the argument whose type lacks the trait.
template <usize ARG>
struct FormatArgumentNumber {
  template <ArgKind K, class T>
  static FormatArg entry(const void* p);
};

template <usize ARG>
template <ArgKind K, class T>
FormatArg FormatArgumentNumber<ARG>::entry(const void* p) {
  if constexpr (K == ArgKind::Display && !Implements<fmt::Display, T> && Implements<fmt::Debug, T>) {
    static_assert(Implements<fmt::Display, T>,
                  "argument number ARG above (from 0) has no keel::fmt::Display for {}, but it has "
                  "keel::fmt::Debug: use {:?} to print its Debug form");
    return FormatArg();
  } else if constexpr (K == ArgKind::Count) {
    static_assert(Integer<T>, "a width or precision taken from an argument ({:1$}, {:.*}) needs an integer");
    return FormatArg::from_count(to_count(*static_cast<const T*>(p)));
  } else if constexpr (K == ArgKind::Display) {
    static_assert(Implements<fmt::Display, T>,
                  "argument of {} has no keel::fmt::Display: specialise keel::fmt::Display<T> or give the "
                  "type a member `keel::fmt::Result fmt_display(keel::fmt::Formatter&) const`");
    return FormatArg::from_value(p, erased_fn<fmt::Display, T>());
  } else if constexpr (K == ArgKind::Debug) {
    static_assert(Implements<fmt::Debug, T>,
                  "argument of {:?} has no keel::fmt::Debug: specialise keel::fmt::Debug<T> or give the "
                  "type a member `keel::fmt::Result fmt_debug(keel::fmt::Formatter&) const`");
    return FormatArg::from_value(p, erased_fn<fmt::Debug, T>());
  } else if constexpr (K == ArgKind::LowerHex) {
    static_assert(Implements<fmt::LowerHex, T>, "argument of {:x} has no keel::fmt::LowerHex");
    return FormatArg::from_value(p, erased_fn<fmt::LowerHex, T>());
  } else if constexpr (K == ArgKind::UpperHex) {
    static_assert(Implements<fmt::UpperHex, T>, "argument of {:X} has no keel::fmt::UpperHex");
    return FormatArg::from_value(p, erased_fn<fmt::UpperHex, T>());
  } else if constexpr (K == ArgKind::Octal) {
    static_assert(Implements<fmt::Octal, T>, "argument of {:o} has no keel::fmt::Octal");
    return FormatArg::from_value(p, erased_fn<fmt::Octal, T>());
  } else if constexpr (K == ArgKind::Binary) {
    static_assert(Implements<fmt::Binary, T>, "argument of {:b} has no keel::fmt::Binary");
    return FormatArg::from_value(p, erased_fn<fmt::Binary, T>());
  } else if constexpr (K == ArgKind::LowerExp) {
    static_assert(Implements<fmt::LowerExp, T>, "argument of {:e} has no keel::fmt::LowerExp");
    return FormatArg::from_value(p, erased_fn<fmt::LowerExp, T>());
  } else if constexpr (K == ArgKind::UpperExp) {
    static_assert(Implements<fmt::UpperExp, T>, "argument of {:E} has no keel::fmt::UpperExp");
    return FormatArg::from_value(p, erased_fn<fmt::UpperExp, T>());
  } else {
    static_assert(Implements<fmt::Pointer, T>, "argument of {:p} has no keel::fmt::Pointer");
    return FormatArg::from_value(p, erased_fn<fmt::Pointer, T>());
  }
}

}  // namespace detail

// A prepared format together with the storage of its argument entries. It refers to itself,
// so it is neither copied nor moved: it is built in place and used as an Arguments.
template <usize N>
struct BoundArguments : Arguments {
  FormatArg storage[N];

  template <class Fill>
  BoundArguments(const Str* texts, usize n_texts, const Placeholder* ph, usize n_ph, Fill&& fill)
      : Arguments{texts, n_texts, storage, N, ph, n_ph} {
    fill(storage);
  }
  BoundArguments(const BoundArguments&) = delete;
  BoundArguments& operator=(const BoundArguments&) = delete;
};
template <>
struct BoundArguments<0> : Arguments {
  template <class Fill>
  constexpr BoundArguments(const Str* texts, usize n_texts, const Placeholder* ph, usize n_ph, Fill&&)
      : Arguments{texts, n_texts, nullptr, 0, ph, n_ph} {}
};

namespace detail {

// The checks of a parsed format string. The byte offset of the fault is the template
// argument, so that the compiler's "in instantiation of ... FormatStringErrorAtByte<N>" line
// says where the string goes wrong.
template <usize OFFSET>
struct FormatStringErrorAtByte {
  template <ParseError E>
  static constexpr bool check() {
    static_assert(E != ParseError::UnmatchedOpen,
                  "format string: '{' without a matching '}' (write '{{' for a literal brace); OFFSET "
                  "above is the byte offset of that '{'");
    static_assert(E != ParseError::UnmatchedClose,
                  "format string: '}' without a matching '{' (write '}}' for a literal brace) (at byte OFFSET above)");
    static_assert(E != ParseError::NamedArgument,
                  "format string: named arguments are not supported; use {} or an argument number {0} (at byte OFFSET above)");
    static_assert(E != ParseError::BadArgument, "format string: expected an argument number, ':' or '}' after '{' (at byte OFFSET above)");
    static_assert(E != ParseError::BadPrecision, "format string: expected a count or '*' after '.' (at byte OFFSET above)");
    static_assert(E != ParseError::BadType,
                  "format string: unknown format type; expected one of ? x? X? x X o b e E p or '}' (at byte OFFSET above)");
    static_assert(E != ParseError::NumberTooLarge, "format string: number too large (at byte OFFSET above)");
    static_assert(E != ParseError::InvalidUtf8, "format string: invalid UTF-8 in the fill character (at byte OFFSET above)");
    return E == ParseError::None;
  }
};

// Everything known about format string S used with NARGS arguments.
template <FixedString S, usize NARGS>
struct Compiled {
  static constexpr usize N = sizeof(S.chars);
  static constexpr const Parsed<N>& P = PARSED<S>;

  // A malformed string fails in FormatStringErrorAtByte<offset>, which the diagnostic names.
  static constexpr bool PARSE_OK = FormatStringErrorAtByte<P.error_at>::template check<P.error>();

  // One past the highest argument number used as a value or a count.
  static constexpr usize args_referenced() {
    usize m = 0;
    auto see = [&](usize a) { m = a + 1 > m ? a + 1 : m; };
    for (usize i = 0; i < P.n_ph; ++i) {
      const ParsedPlaceholder& s = P.ph[i];
      see(s.arg);
      if (s.width_kind == CountSpec::FromArgument) see(usize(s.width));
      if (s.precision_kind == CountSpec::FromArgument) see(usize(s.precision));
    }
    return m;
  }
  static constexpr bool all_used() {
    for (usize a = 0; a < NARGS; ++a) {
      bool used = false;
      for (usize i = 0; i < P.n_ph; ++i) {
        const ParsedPlaceholder& s = P.ph[i];
        used = used || s.arg == a || (s.width_kind == CountSpec::FromArgument && s.width == a) ||
               (s.precision_kind == CountSpec::FromArgument && s.precision == a);
      }
      if (!used) return false;
    }
    return true;
  }
  static_assert(!PARSE_OK || args_referenced() <= NARGS,
                "format string refers to more arguments than were given");
  static_assert(!PARSE_OK || args_referenced() > NARGS || all_used(),
                "an argument is never used by the format string");
  static constexpr bool OK = PARSE_OK && args_referenced() <= NARGS && all_used();

  // The argument entries: one per distinct (argument, trait) and per count argument.
  static constexpr EntryList<N> entry_list() {
    EntryList<N> l;
    if (!OK) return l;
    for (usize i = 0; i < P.n_ph; ++i) {
      const ParsedPlaceholder& s = P.ph[i];
      l.add(s.arg, s.kind);
      if (s.width_kind == CountSpec::FromArgument) l.add(usize(s.width), ArgKind::Count);
      if (s.precision_kind == CountSpec::FromArgument) l.add(usize(s.precision), ArgKind::Count);
    }
    return l;
  }
  static constexpr EntryList<N> ENTRY_LIST = entry_list();
  static constexpr usize NE = ENTRY_LIST.n;

  // Placeholder records are left out when every placeholder has default options and
  // placeholder i formats entry i.
  static constexpr bool all_default() {
    if (NE != P.n_ph) return false;
    for (usize i = 0; i < P.n_ph; ++i) {
      const ParsedPlaceholder& s = P.ph[i];
      EntryList<N> l = ENTRY_LIST;
      if (l.add(s.arg, s.kind) != i) return false;
      if (s.fill != ' ' || s.flags != 0 || s.align != Alignment::Unknown || s.width_kind != CountSpec::Implied ||
          s.precision_kind != CountSpec::Implied)
        return false;
    }
    return true;
  }
  static constexpr bool DEFAULT = all_default();
  static constexpr usize NPH = DEFAULT ? 0 : P.n_ph;

  static constexpr Array<Placeholder, NPH> placeholders() {
    Array<Placeholder, NPH> out{};
    if constexpr (NPH > 0) {
      EntryList<N> l = ENTRY_LIST;
      for (usize i = 0; i < NPH; ++i) {
        const ParsedPlaceholder& s = P.ph[i];
        Placeholder& p = out.v[i];
        p.position = l.add(s.arg, s.kind);
        p.fill = s.fill;
        p.flags = s.flags;
        p.align = s.align;
        p.width_kind = s.width_kind;
        p.width = s.width_kind == CountSpec::FromArgument ? l.add(usize(s.width), ArgKind::Count) : s.width;
        p.precision_kind = s.precision_kind;
        p.precision =
            s.precision_kind == CountSpec::FromArgument ? l.add(usize(s.precision), ArgKind::Count) : s.precision;
      }
    }
    return out;
  }
  static constexpr Array<Placeholder, NPH> PLACEHOLDERS = placeholders();

  static constexpr usize TEXT_LEN = P.text_len;
  static constexpr Array<char, TEXT_LEN> text() {
    Array<char, TEXT_LEN> t{};
    if constexpr (TEXT_LEN > 0)
      for (usize i = 0; i < TEXT_LEN; ++i) t.v[i] = P.text[i];
    return t;
  }
  static constexpr Array<char, TEXT_LEN> TEXT = text();

  static constexpr usize NPIECES = OK ? P.pieces : 0;
  static constexpr Array<Str, NPIECES> pieces() {
    Array<Str, NPIECES> out{};
    if constexpr (NPIECES > 0)
      for (usize i = 0; i < NPIECES; ++i)
        out.v[i] = P.piece_len[i] == 0 ? Str() : Str(TEXT.data() + P.piece_begin[i], P.piece_len[i]);
    return out;
  }
  static constexpr Array<Str, NPIECES> PIECES = pieces();

  // The format is one argument with default options and no text ("{}", "{:?}", "{0:x}"):
  // writing it is that argument's formatting function on a fresh Formatter.
  static constexpr bool lone_argument() {
    if (!OK || !DEFAULT || NE != 1) return false;
    for (usize i = 0; i < NPIECES; ++i)
      if (P.piece_len[i] != 0) return false;
    return true;
  }
  static constexpr bool LONE = lone_argument();

  template <class... A>
  static FormatArg lone_entry(const A&... args) {
    const void* ptrs[] = {static_cast<const void*>(__builtin_addressof(args))...};
    return FormatArgumentNumber<ENTRY_LIST.v[0].arg>::template entry<
        ENTRY_LIST.v[0].kind, typename NthType<ENTRY_LIST.v[0].arg, A...>::type>(ptrs[ENTRY_LIST.v[0].arg]);
  }
  template <class... A>
  static Result write_lone(void* sink, const WriteVTable* vtable, const A&... args) {
    const FormatArg a = lone_entry(args...);
    Formatter f(sink, vtable);
    return a.fmt(a.value, &f);
  }

  template <class... A, usize... I>
  static void fill(FormatArg* out, const void* const* ptrs, std::index_sequence<I...>) {
    (void)out;  // a format without arguments uses neither
    (void)ptrs;
    ((out[I] = FormatArgumentNumber<ENTRY_LIST.v[I].arg>::template entry<
          ENTRY_LIST.v[I].kind, typename NthType<ENTRY_LIST.v[I].arg, A...>::type>(ptrs[ENTRY_LIST.v[I].arg])),
     ...);
  }

  template <class... A>
  static BoundArguments<NE> bind(const A&... args) {
    const void* ptrs[sizeof...(A) + 1] = {static_cast<const void*>(__builtin_addressof(args))..., nullptr};
    return BoundArguments<NE>(PIECES.data(), NPIECES, NPH ? PLACEHOLDERS.data() : nullptr, NPH,
                              [&](FormatArg* out) {
                                if constexpr (OK) fill<A...>(out, ptrs, std::make_index_sequence<NE>());
                              });
  }
};

// A sink table for any C++ type with `Result write_str(Str)` (and optionally
// `Result write_char(u32)`).
template <class W>
struct SinkTable {
  static void drop(void* s) { static_cast<W*>(s)->~W(); }
  static Result write_str(void* s, const char* p, usize n) { return static_cast<W*>(s)->write_str(Str(p, n)); }
  static Result write_char(void* s, u32 c) {
    if constexpr (requires(W& w) {
                    { w.write_char(c) } -> std::same_as<Result>;
                  })
      return static_cast<W*>(s)->write_char(c);
    else
      return default_write_char(s, &VTABLE, c);
  }
  static Result write_fmt(void* s, const Arguments* a) { return write(s, &VTABLE, a); }
  static constexpr WriteVTable VTABLE{&drop, sizeof(W), alignof(W), &write_str, &write_char, &write_fmt};
};

}  // namespace detail

#if defined(__clang__)
#define HESK_FMT_BORROWED [[clang::lifetimebound]]
#else
#define HESK_FMT_BORROWED
#endif

// The prepared format of S with `args` (compile-time checked).
template <FixedString S, class... A>
[[nodiscard]] inline BoundArguments<detail::Compiled<S, sizeof...(A)>::NE> format_args(
    const A&... args HESK_FMT_BORROWED) {
  return detail::Compiled<S, sizeof...(A)>::bind(args...);
}

// The sink view of `w`: a Sink itself, anything with `Sink as_sink()` (a Formatter, an
// alloc::String), or any type with `Result write_str(Str)`.
template <class W>
Sink as_sink(W& w) {
  using T = std::remove_cv_t<W>;
  if constexpr (std::is_same_v<T, Sink>) {
    return w;
  } else if constexpr (requires {
                         { w.as_sink() } -> std::same_as<Sink>;
                       }) {
    return w.as_sink();
  } else {
    static_assert(requires(T& t, Str s) {
      { t.write_str(s) } -> std::same_as<Result>;
    }, "not a text sink: needs `keel::fmt::Result write_str(keel::Str)`, `Sink as_sink()`, or be a Sink");
    return Sink{const_cast<T*>(__builtin_addressof(w)), &detail::SinkTable<T>::VTABLE};
  }
}

// Writes a prepared format into any sink.
template <class W>
Result write_args(W&& sink, const Arguments& args) {
  Sink s = as_sink(sink);
  return write(s.self, s.vtable, &args);
}

// Formats S with `args` into `sink`.
template <FixedString S, class W, class... A>
Result write_to(W&& sink, const A&... args) {
  using C = detail::Compiled<S, sizeof...(A)>;
  if constexpr (C::LONE) {
    Sink s = as_sink(sink);
    return C::write_lone(s.self, s.vtable, args...);
  } else {
    return write_args(sink, format_args<S>(args...));
  }
}

// Debug forms of the support types: Some(x) / None, Ok(x) / Err(e), slices as lists.
template <class T>
struct Debug<Option<T>> {
  static Result fmt(const Option<T>& o, Formatter& f) {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", debug_value(*o));
  }
};
template <>
struct Debug<NoneT> {
  static Result fmt(const NoneT&, Formatter& f) { return f.write_str("None"); }
};
template <class T, class E>
struct Debug<keel::Result<T, E>> {
  static Result fmt(const keel::Result<T, E>& r, Formatter& f) {
    if (r.is_ok()) return f.debug_tuple_field1_finish("Ok", debug_value(r.value()));
    return f.debug_tuple_field1_finish("Err", debug_value(r.error()));
  }
};
template <class T>
struct Debug<Slice<T>> {
  static Result fmt(const Slice<T>& s, Formatter& f) {
    DebugList l = f.debug_list();
    for (const T& v : s) l.entry(v);
    return l.finish();
  }
};
template <class T, usize N>
  requires(!std::is_same_v<std::remove_cv_t<T>, char>)
struct Debug<T[N]> {
  static Result fmt(const T (&a)[N], Formatter& f) {
    DebugList l = f.debug_list();
    for (const T& v : a) l.entry(v);
    return l.finish();
  }
};

}  // namespace keel::fmt
