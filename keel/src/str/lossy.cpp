// Chunking bytes into valid text and invalid sequences, and the lossy Debug rendering.
#include "keel/str/lossy.h"

#include "keel/fmt/traits.h"
#include "keel/char/escape.h"
#include "keel/str/validations.h"
#include "text_fmt.h"

namespace keel::str::lossy {

// Each chunk pairs the longest valid prefix of source_ with the invalid sequence that stopped the
// scan; the invalid part is empty when the scan reaches the end.
Option<Utf8Chunk> Utf8Chunks::next() {
  if (source_.len == 0) return None;
  const u8* p = source_.ptr;
  const usize len = source_.len;
  usize i = 0;
  usize invalid_len = 0;
  while (i < len) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const validations::SeqCheck c = validations::check_sequence(p + i, len - i);
    if (c.width == 0) {
      // Must be at least 1: if the bad sequence comes first, i is 0 and source_ would otherwise
      // never shrink.
      invalid_len = c.accepted;
      break;
    }
    i += c.width;
  }
  Utf8Chunk chunk{Str(reinterpret_cast<const char*>(p), i), Bytes(p + i, invalid_len)};
  source_ = source_.from(i + invalid_len);
  return chunk;
}

namespace {

// Writes `s` with every character through the escaper (all options on); runs of characters
// that stay themselves go out with one write_str.
fmt::Result write_escaped_all(fmt::Formatter& f, Str s) {
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  const u8* end = p + s.len;
  const u8* run = p;
  while (p < end) {
    const u8 b = *p;
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\'' && b != '\\') {
      ++p;
      continue;
    }
    const u8* at = p;
    // Moves p past the whole character, so its start is kept in `at` to end the pending run there.
    const u32 c = *validations::next_code_point(&p, end);
    const char_::EscapeDebug e = char_::escape_debug_ext(c, char_::ESCAPE_ALL);
    // An unchanged character stays in the pending run, because run is not moved.
    if (e.is_char()) continue;
    if (at != run && f.write_str(Str(reinterpret_cast<const char*>(run), usize(at - run))).is_err()) return fmt::ERR;
    if (f.write_str(e.as_str()).is_err()) return fmt::ERR;
    run = p;
  }
  if (run != end) return f.write_str(Str(reinterpret_cast<const char*>(run), usize(end - run)));
  return fmt::OK;
}

fmt::Result write_lossy_debug(fmt::Formatter& f, Bytes bytes) {
  if (f.write_char('"').is_err()) return fmt::ERR;
  Utf8Chunks chunks(bytes);
  for (Option<Utf8Chunk> c = chunks.next(); c.is_some(); c = chunks.next()) {
    if (write_escaped_all(f, c->valid()).is_err()) return fmt::ERR;
    for (u8 b : c->invalid()) {
      // The high nibble comes first: 0xE2 gives \xE2. The array has no terminator, hence the
      // explicit length of 4.
      const char esc[4] = {'\\', 'x', "0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 0xF]};
      if (f.write_str(Str(esc, 4)).is_err()) return fmt::ERR;
    }
  }
  return f.write_char('"');
}

}  // namespace

fmt::Result Debug::fmt_debug(fmt::Formatter& f) const { return write_lossy_debug(f, bytes); }

// Shows only the bytes not yet consumed by next(). Rendering iterates a separate Utf8Chunks, so
// this iterator does not advance.
fmt::Result Utf8Chunks::fmt_debug(fmt::Formatter& f) const {
  return str::detail::DebugFields(f, "Utf8Chunks").field("source", [&] { return write_lossy_debug(f, source_); }).finish();
}

}  // namespace keel::str::lossy

namespace keel::fmt {

Result display_text_bytes(Bytes bytes, Formatter& f) {
  if (bytes.len == 0) return f.pad("");
  str::lossy::Utf8Chunks chunks(bytes);
  while (auto c = chunks.next()) {
    // Only a final valid run is padded: padding needs the whole text at once.
    if (c->invalid().len == 0) return f.pad(c->valid());
    if (f.write_str(c->valid()).is_err() || f.write_char(0xFFFD).is_err()) return ERR;
  }
  return OK;
}

// Valid text reads exactly as a Str's Debug form; invalid bytes as \xHH.
Result debug_text_bytes(Bytes bytes, Formatter& f) {
  if (str::validations::run_utf8_validation(bytes).is_ok()) return debug_str(Str::from_utf8_unchecked(bytes), f);
  return str::lossy::Debug{bytes}.fmt_debug(f);
}

}  // namespace keel::fmt
