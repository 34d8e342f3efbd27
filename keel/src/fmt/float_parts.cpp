// Writing and padding of number pieces (sign, runs of zeros, small numbers, literal text).
#include "keel/src/fmt/float_parts.h"

#include "keel/src/num/flt2dec/assembly.h"

namespace keel::fmt {

using ::keel::num::fmt::Formatted;
using ::keel::num::fmt::Part;

namespace {

constexpr char ZEROES[65] = "0000000000000000000000000000000000000000000000000000000000000000";

// Blocks of 64 go out while more than 64 zeros remain, so the last write carries 1 to 64: n = 130
// becomes 64, 64 and 2, and n = 0 writes nothing.
Result write_zeroes(Sink sink, usize n) {
  while (n > 64) {
    if (sink.write_str(Str(ZEROES, 64)).is_err()) return ERR;
    n -= 64;
  }
  if (n > 0) return sink.write_str(Str(ZEROES, n));
  return OK;
}

Result write_fill(Formatter& f, usize n) {
  u32 fill = f.fill();
  // The fill is a code point that may encode to several bytes, so n counts characters and each is
  // written on its own.
  for (usize i = 0; i < n; ++i)
    if (f.write_char(fill).is_err()) return ERR;
  return OK;
}

}  // namespace

// The decimal digits of a Num piece, right-aligned in s[0..len).
void write_num(char* s, usize len, u16 v) {
  // Writes exactly len digits from the last to the first: v = 42 with len = 4 gives 0042. Higher
  // digits would be dropped, so len must cover v.
  for (usize i = len; i-- > 0;) {
    s[i] = char('0' + v % 10);
    v /= 10;
  }
}

// Assembles short outputs (nearly all) on the stack; false when the text does not fit.
bool assemble(const Formatted& formatted, char* text, usize cap, usize& len) {
  usize n = formatted.sign.len;
  // One byte is copied while n advances by the sign's length, so a sign must be empty or a single
  // byte.
  if (n) text[0] = formatted.sign.ptr[0];
  for (const Part& p : formatted.parts) {
    const usize count = p.n;
    switch (p.kind) {
      case Part::Kind::Zero:
        // n stays within cap, so cap - n cannot wrap, whereas n + count could for a huge run of
        // zeros.
        if (count > cap - n) return false;
        __builtin_memset(text + n, '0', count);
        n += count;
        break;
      case Part::Kind::Num: {
        // Asks for the room of the longest u16, 65535, whatever the real length; a shorter number
        // refused near the end still comes out the same through the piecewise path of write_parts.
        if (5 > cap - n) return false;
        usize d = p.len_chars();
        write_num(text + n, d, p.num);
        n += d;
        break;
      }
      case Part::Kind::Copy:
        if (count > cap - n) return false;
        num::flt2dec::detail::copy_small(text + n, p.ptr, count);
        n += count;
        break;
    }
  }
  len = n;
  return true;
}

Result detail::write_parts(Sink sink, const Formatted& formatted) {
  constexpr usize STACK_TEXT = 128;
  char text[STACK_TEXT];
  usize len;
  // A failed attempt has touched only the stack buffer, not the sink, so the loop below can start
  // again from the sign.
  if (HESK_LIKELY(assemble(formatted, text, STACK_TEXT, len))) return sink.write_str(Str(text, len));

  if (!formatted.sign.is_empty() && sink.write_str(formatted.sign).is_err()) return ERR;
  for (const Part& p : formatted.parts) {
    switch (p.kind) {
      case Part::Kind::Zero:
        if (write_zeroes(sink, p.n).is_err()) return ERR;
        break;
      case Part::Kind::Num: {
        char s[5];
        usize len = p.len_chars();
        write_num(s, len, p.num);
        if (sink.write_str(Str(s, len)).is_err()) return ERR;
        break;
      }
      case Part::Kind::Copy:
        if (sink.write_str(p.text()).is_err()) return ERR;
        break;
    }
  }
  return OK;
}

Result detail::pad_parts(Formatter& f, const Formatted& formatted) {
  if (!f.has_width()) return detail::write_parts(f.sink(), formatted);

  Formatted copy = formatted;
  usize width = f.width_value();
  u32 old_fill = f.fill();
  Alignment old_align = f.align();
  if (f.zero_pad()) {
    // Sign-aware zero padding: the sign goes first, the zeros after it.
    if (!copy.sign.is_empty() && f.write_str(copy.sign).is_err()) return ERR;
    // For -1.5 in width 8 the sign is already out, leaving width 7 for three characters, hence
    // four zeros: -00001.5. Clearing the sign keeps it from being counted and written twice.
    width = width > copy.sign.len ? width - copy.sign.len : 0;
    copy.sign = Str();
    f.set_fill('0');
    f.set_align(Alignment::Right);
  }

  usize len = copy.len_chars();
  Result r;
  if (width <= len) {
    r = detail::write_parts(f.sink(), copy);
  } else {
    usize missing = width - len;
    Alignment a = f.align() == Alignment::Unknown ? Alignment::Right : f.align();
    usize pre = 0, post = 0;
    switch (a) {
      case Alignment::Left: post = missing; break;
      // The odd character goes after the content: missing = 5 gives 2 before and 3 after.
      case Alignment::Center: pre = missing / 2; post = (missing + 1) / 2; break;
      default: pre = missing; break;
    }
    if (write_fill(f, pre).is_err() || detail::write_parts(f.sink(), copy).is_err() ||
        write_fill(f, post).is_err())
      return ERR;
    r = OK;
  }
  if (r.is_err()) return ERR;
  f.set_fill(old_fill);
  f.set_align(old_align);
  return OK;
}

Result write_formatted_parts(Sink sink, const Formatted& formatted) { return detail::write_parts(sink, formatted); }
Result pad_formatted_parts(Formatter& f, const Formatted& formatted) { return detail::pad_parts(f, formatted); }
Result Formatter::pad_formatted_parts(const Formatted& formatted) { return detail::pad_parts(*this, formatted); }

}  // namespace keel::fmt
