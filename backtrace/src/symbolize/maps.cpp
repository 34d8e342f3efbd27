// "/proc/self/maps" lines: address range, permissions, offset, device, inode, path.
#include "backtrace/maps.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps {

namespace {

using keel::Bytes;

// Splits off the next space-separated field, skipping leading spaces.
bool next_field(Bytes* rest, Bytes* field) {
  usize i = 0;
  while (i < rest->len && rest->ptr[i] == ' ') ++i;
  usize start = i;
  while (i < rest->len && rest->ptr[i] != ' ') ++i;
  // An empty or all-space rest fails here with both outputs untouched. On success *rest begins at
  // the space that ended the field, which the next call skips.
  if (i == start) return false;
  *field = Bytes(rest->ptr + start, i - start);
  *rest = Bytes(rest->ptr + i, rest->len - i);
  return true;
}

bool parse_hex(Bytes b, usize* out) {
  // Sixteen hex digits fill 64 bits, so the cap keeps a 64-bit v from overflowing below. "1f"
  // gives 1 * 16 + 15 = 31. *out is written only on success.
  if (b.len == 0 || b.len > 16) return false;
  usize v = 0;
  for (usize i = 0; i < b.len; ++i) {
    keel::u8 c = b.ptr[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + d;
  }
  *out = v;
  return true;
}

// "a<sep>b" as two hexadecimal numbers.
int parse_pair(Bytes b, keel::u8 sep, usize* x, usize* y) {
  // Splits at the first separator; a second one falls into the right half and fails there as a
  // non-hex digit. Returns 1 for a parsed pair, 0 when the separator is absent, and -1 when a half
  // is not hex, in which case *x may already be written. "08:01" with ':' gives 8 and 1.
  for (usize i = 0; i < b.len; ++i) {
    if (b.ptr[i] != sep) continue;
    if (!parse_hex(Bytes(b.ptr, i), x) || !parse_hex(Bytes(b.ptr + i + 1, b.len - i - 1), y)) return -1;
    return 1;
  }
  return 0;
}

// Scans the whole lines of buf from *pos on, and at the end of the file the last unterminated
// one too. Absent: none of them matches (more may follow).
Lookup scan_lines(Bytes buf, usize* pos, bool eof, usize addr, ffi::OsString* out);

}  // namespace

keel::Result<MapsEntry, keel::Str> parse_line(Bytes line) {
  Bytes rest = line, field;
  MapsEntry e{};
  if (!next_field(&rest, &field)) return keel::Err(keel::Str("Couldn't find address"));
  int r = parse_pair(field, '-', &e.start, &e.end);
  if (r < 0) return keel::Err(keel::Str("Couldn't parse hex number"));
  if (r == 0) return keel::Err(keel::Str("Couldn't parse address range"));
  if (!next_field(&rest, &field)) return keel::Err(keel::Str("Couldn't find permissions"));
  // The copy below reads exactly four bytes, so both other lengths have to be turned away first.
  if (field.len > 4) return keel::Err(keel::Str("too many perms"));
  if (field.len < 4) return keel::Err(keel::Str("insufficient perms"));
  for (usize i = 0; i < 4; ++i) e.perms[i] = char(field.ptr[i]);
  if (!next_field(&rest, &field)) return keel::Err(keel::Str("Couldn't find offset"));
  if (!parse_hex(field, &e.offset)) return keel::Err(keel::Str("Couldn't parse hex number"));
  if (!next_field(&rest, &field)) return keel::Err(keel::Str("Couldn't find dev"));
  r = parse_pair(field, ':', &e.dev_major, &e.dev_minor);
  if (r < 0) return keel::Err(keel::Str("Couldn't parse hex number"));
  if (r == 0) return keel::Err(keel::Str("Couldn't parse dev"));
  if (!next_field(&rest, &field)) return keel::Err(keel::Str("Couldn't find inode"));
  if (!parse_hex(field, &e.inode)) return keel::Err(keel::Str("Couldn't parse hex number"));
  // The path is whatever remains after the column padding, not one more field, so spaces inside it
  // survive. A mapping without a path gets an empty pathname instead of an error.
  usize i = 0;
  while (i < rest.len && rest.ptr[i] == ' ') ++i;
  e.pathname = ffi::OsString::from(ffi::OsStr(Bytes(rest.ptr + i, rest.len - i)));
  return keel::Ok(static_cast<MapsEntry&&>(e));
}

// One malformed line discards the whole result, including entries already parsed.
keel::Option<::alloc::Vec<MapsEntry>> parse_maps(Bytes contents) {
  ::alloc::Vec<MapsEntry> out;
  usize start = 0;
  while (start < contents.len) {
    usize end = start;
    while (end < contents.len && contents.ptr[end] != '\n') ++end;
    Bytes line(contents.ptr + start, end - start);
    if (line.len > 0 && line.ptr[line.len - 1] == '\r') --line.len;
    start = end + 1;
    // Only a lone '\r' at the very end gets here as an empty last line. A blank line earlier on
    // goes to parse_line and fails.
    if (line.len == 0 && end == contents.len) break;
    auto e = parse_line(line);
    if (e.is_err()) return keel::None;
    out.push(static_cast<MapsEntry&&>(e.value()));
  }
  return keel::Option<::alloc::Vec<MapsEntry>>(static_cast<::alloc::Vec<MapsEntry>&&>(out));
}

keel::Option<::alloc::Vec<MapsEntry>> read_self_maps() {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return keel::None;
  ::alloc::Vec<keel::u8> buf;
  for (;;) {
    // Making room before each read keeps the requested count above zero; a zero-byte read would
    // return 0 and pass for the end of the file.
    buf.reserve(4096);
    ssize_t n = ::read(fd, buf.data() + buf.len(), buf.capacity() - buf.len());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return keel::None;
    }
    if (n == 0) break;
    buf.set_len(buf.len() + usize(n));
  }
  ::close(fd);
  return parse_maps(buf.as_slice());
}

namespace {

Lookup scan_lines(Bytes buf, usize* pos, bool eof, usize addr, ffi::OsString* out) {
  while (*pos < buf.len) {
    usize end = *pos;
    while (end < buf.len && buf.ptr[end] != '\n') ++end;
    // *pos still points at the start of this partial line, so the next call rescans it once more
    // bytes have arrived. Complete lines are already behind *pos and are parsed once.
    if (end == buf.len && !eof) return Lookup::Absent;  // the rest of the line is still to come
    Bytes line(buf.ptr + *pos, end - *pos);
    if (line.len > 0 && line.ptr[line.len - 1] == '\r') --line.len;
    *pos = end + 1;
    if (line.len == 0 && end == buf.len) break;
    auto e = parse_line(line);
    if (e.is_err()) return Lookup::Failed;
    MapsEntry& m = e.value();
    // The end is exclusive: for 1000-2000, address 2000 belongs to the next mapping. A mapping
    // that covers addr but has no path does not stop the scan, which then normally ends as Absent.
    if (m.start <= addr && addr < m.end && m.pathname.len() != 0) {
      *out = static_cast<ffi::OsString&&>(m.pathname);
      return Lookup::Found;
    }
  }
  return Lookup::Absent;
}

}  // namespace

Lookup find_pathname(Bytes contents, usize addr, ffi::OsString* out) {
  usize pos = 0;
  return scan_lines(contents, &pos, true, addr, out);
}

// Reads the file piece by piece and stops at the first match, so later lines are neither read on
// purpose nor able to cause a failure. A malformed line before the match does end the search as
// Failed.
Lookup find_self_pathname(usize addr, ffi::OsString* out) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Lookup::Failed;
  ::alloc::Vec<keel::u8> buf;
  // pos is an index, not a pointer, so it stays valid when reserve moves the buffer.
  usize pos = 0, piece = 256;
  Lookup result;
  for (;;) {
    buf.reserve(piece);
    ssize_t n = ::read(fd, buf.data() + buf.len(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Lookup::Failed;
      break;
    }
    buf.set_len(buf.len() + usize(n));
    // A read of 0 bytes still leads to a scan, now with eof set, so that a last line without a
    // newline is examined before the loop ends.
    result = scan_lines(buf.as_slice(), &pos, n == 0, addr, out);
    if (n == 0 || result != Lookup::Absent) break;
    piece = 4096;
  }
  ::close(fd);
  return result;
}

}  // namespace hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps
