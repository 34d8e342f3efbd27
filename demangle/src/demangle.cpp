// Recognising a symbol name's scheme, and printing it within the size limit.
#include "demangle/demangle.h"

#include "demangle/src/schemes.h"

namespace demangle {

using keel::Str;
using keel::fmt::ERR;
using keel::fmt::Formatter;
using keel::fmt::OK;
using keel::fmt::Result;

namespace detail {

// Fills buf from the end, lowest digit first: 407 stores 7, 4 last, and returns the final 3 bytes.
// Twenty places hold the largest 64-bit value, and the do loop gives "0" for zero. The result
// points into buf, which must outlive it.
Str decimal(keel::u64 n, char (&buf)[20]) {
  usize pos = sizeof buf;
  do {
    buf[--pos] = char('0' + n % 10);
    n /= 10;
  } while (n);
  return Str(buf + pos, sizeof buf - pos);
}

Str lower_hex(keel::u64 n, char (&buf)[20]) {
  usize pos = sizeof buf;
  do {
    // The low four bits pick the digit: 47 gives 'f' for 15, then '2', so "2f".
    buf[--pos] = "0123456789abcdef"[n & 15];
    n >>= 4;
  } while (n);
  return Str(buf + pos, sizeof buf - pos);
}

}  // namespace detail

namespace {

constexpr Str LLVM_MARK = ".llvm.";

// The position of the first occurrence of `needle` in `s`, or s.len.
usize find(Str s, Str needle) {
  // Adding on the left avoids the unsigned underflow that s.len - needle.len would have for a
  // short s.
  for (usize i = 0; i + needle.len <= s.len; ++i)
    if (s.sub(i, i + needle.len) == needle) return i;
  return s.len;
}

// A name the compiler's optimiser renamed ("foo.llvm.0123ABCD") demangles as the original.
Str without_llvm_suffix(Str s) {
  usize at = find(s, LLVM_MARK);
  if (at == s.len) return s;
  // Only digits, capital A to F and '@' may follow the mark; "foo.llvm.12ab" is kept whole, while
  // "foo.llvm." loses its empty tail.
  for (char c : s.from(at + LLVM_MARK.len))
    if (!(detail::is_digit(c) || (c >= 'A' && c <= 'F') || c == '@')) return s;
  return s.to(at);
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool is_ascii_alphanumeric(char c) { return detail::is_digit(c) || (c >= 'a' && c <= 'z') || detail::is_upper(c); }

// Trailing text kept after the demangled name: "." followed by ASCII letters, digits and
// punctuation (".cold", ".isra.0").
bool is_suffix(Str rest) {
  if (rest.len == 0 || rest[0] != '.') return false;
  for (char c : rest)
    if (!is_ascii_alphanumeric(c) && !is_ascii_punctuation(c)) return false;
  return true;
}

}  // namespace

Demangle demangle(Str s) {
  // original keeps the full input, including a mark removed from name, so an unrecognised name
  // prints unchanged.
  Demangle d{keel::None, s, Str()};
  Str name = without_llvm_suffix(s);
  DemangleStyle style{};
  Str rest;
  if (auto l = detail::parse_legacy(name)) {
    style.kind = DemangleStyle::Kind::Legacy;
    style.legacy = l->symbol;
    rest = l->rest;
  } else if (auto v = detail::parse_v0(name)) {
    style.kind = DemangleStyle::Kind::V0;
    style.v0 = v->symbol;
    rest = v->rest;
  } else {
    return d;
  }
  // Leftover text that is no suffix, such as one with a space, rejects the whole match: d is
  // returned while its style is still empty.
  if (rest.len > 0 && !is_suffix(rest)) return d;
  d.style = style;
  d.suffix = rest;
  return d;
}

keel::Result<Demangle, TryDemangleError> try_demangle(Str s) {
  Demangle d = demangle(s);
  if (!d.style) return keel::Err(TryDemangleError{s});
  return keel::Ok(d);
}

Result DemangleStyle::fmt_display(Formatter& f) const {
  return kind == Kind::Legacy ? legacy.fmt_display(f) : v0.fmt_display(f);
}

Result Demangle::fmt_display(Formatter& f) const {
  if (!style) return f.write_str(original);
  SizeLimitedFmtAdapter limited(f.sink(), MAX_SIZE);
  keel::fmt::Sink sink = limited.as_sink();
  Formatter inner(sink.self, sink.vtable);
  // The inner formatter starts with flags of its own, so the alternate form would be lost without
  // this copy.
  inner.set_flags(f.flags());
  if (style->fmt_display(inner).is_err()) {
    // An error without exhaustion came from elsewhere and is passed on. The marker and suffix go
    // straight to f, so they do not count towards the limit.
    if (!limited.exhausted()) return ERR;
    if (f.write_str("{size limit reached}").is_err()) return ERR;
  }
  return f.write_str(suffix);
}

Result TryDemangleError::fmt_display(Formatter& f) const { return f.pad("not a mangled name"); }
Result TryDemangleError::fmt_debug(Formatter& f) const { return f.write_str("TryDemangleError"); }

const keel::fmt::WriteVTable SizeLimitedFmtAdapter::VTABLE{nullptr, sizeof(SizeLimitedFmtAdapter),
                                                          alignof(SizeLimitedFmtAdapter), &write_str,
                                                          &write_char, &write_fmt};

// The sink holds a pointer to this adapter, which must stay in place for as long as the sink is
// used.
keel::fmt::Sink SizeLimitedFmtAdapter::as_sink() { return keel::fmt::Sink{this, &VTABLE}; }

Result SizeLimitedFmtAdapter::write_str(void* self, const char* p, usize n) {
  auto* a = static_cast<SizeLimitedFmtAdapter*>(self);
  // A write that does not fit is refused whole: with 3 bytes left, a 5-byte piece is dropped. The
  // flag then refuses even a later 2-byte piece, so the output has no gap in the middle.
  if (a->exhausted_ || n > a->remaining_) {
    a->exhausted_ = true;
    return ERR;
  }
  a->remaining_ -= n;
  return a->inner_.write_str(Str(p, n));
}

Result SizeLimitedFmtAdapter::write_char(void* self, keel::u32 c) {
  // Passing this table, not the inner sink's, brings the encoded character back through write_str,
  // where it is counted.
  return keel::fmt::default_write_char(self, &VTABLE, c);
}

Result SizeLimitedFmtAdapter::write_fmt(void* self, const keel::fmt::Arguments* args) {
  return keel::fmt::default_write_fmt(self, &VTABLE, args);
}

}  // namespace demangle
