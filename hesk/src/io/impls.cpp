// Out-of-line pieces of the stream interfaces: panics, Debug forms, formatting into vectors.
#include "keel/fmt/builders.h"
#include "keel/panicking.h"
#include "hesk/io/io_slice.h"
#include "hesk/io/read.h"
#include "hesk/io/util.h"
#include "hesk/io/write.h"

namespace hesk::io {

namespace io_slice {
// The location is passed in, so the panic names the place the caller supplies and not this
// function.
void advance_past_end(const keel::panic::Location& loc) { keel::panicking::panic("advancing IoSlice beyond its length", loc); }
void advance_slices_past_end(const keel::panic::Location& loc) {
  keel::panicking::panic("advancing io slices beyond their length", loc);
}
keel::fmt::Result fmt_bytes_debug(keel::Bytes bytes, keel::fmt::Formatter& f) {
  keel::fmt::DebugList list = f.debug_list();
  for (keel::u8 b : bytes) list.entry(b);
  return list.finish();
}
}  // namespace io_slice

namespace detail {
// The count is treated as the end of the filled part: a reader claiming 12 bytes for a buffer of
// 10 fails as end index 12 for length 10.
void read_count_out_of_range(usize count, usize len, const keel::panic::Location& loc) {
  keel::slice::index::slice_end_index_len_fail(count, len, loc);
}
// Here the count is where the unwritten rest begins, so it fails as a start index.
void write_count_out_of_range(usize count, usize len, const keel::panic::Location& loc) {
  keel::slice::index::slice_start_index_len_fail(count, len, loc);
}
void fmt_error_without_io_error(const keel::panic::Location& loc) {
  keel::panicking::panic("a formatting trait implementation returned an error when the underlying stream did not", loc);
}
}  // namespace detail

namespace {
struct VecSink {
  // The void pointer must be the vector that write_fmt_to_vec passed in. Appending never reports a
  // formatting error.
  static keel::fmt::Result write_str(void* self, const char* p, usize n) {
    static_cast<alloc::Vec<u8>*>(self)->extend_from_slice(Bytes(reinterpret_cast<const u8*>(p), n));
    return keel::fmt::OK;
  }
  static keel::fmt::Result write_char(void* self, keel::u32 c);
  static keel::fmt::Result write_fmt(void* self, const keel::fmt::Arguments* a);
  static const keel::fmt::WriteVTable VTABLE;
};
// The drop entry is null because the vector is only lent to the formatter.
constexpr keel::fmt::WriteVTable VecSink::VTABLE{nullptr, sizeof(alloc::Vec<u8>), alignof(alloc::Vec<u8>),
                                                 &VecSink::write_str, &VecSink::write_char, &VecSink::write_fmt};
keel::fmt::Result VecSink::write_char(void* self, keel::u32 c) { return keel::fmt::default_write_char(self, &VTABLE, c); }
keel::fmt::Result VecSink::write_fmt(void* self, const keel::fmt::Arguments* a) { return keel::fmt::write(self, &VTABLE, a); }
}  // namespace

void write_fmt_to_vec(alloc::Vec<u8>& v, const keel::fmt::Arguments& args) {
  // Arguments that are just fixed text are copied in one go, without running the formatter.
  if (keel::Option<keel::Str> text = args.as_str()) {
    v.extend_from_slice(text->as_bytes());
    return;
  }
  // The sink itself never fails, so an error can only come from a value's own formatting code, and
  // that is answered with a panic.
  if (keel::fmt::write(&v, &VecSink::VTABLE, &args).is_err()) detail::fmt_error_without_io_error();
}

keel::fmt::Result Repeat::fmt_debug(keel::fmt::Formatter& f) const { return f.debug_struct("Repeat").finish_non_exhaustive(); }

}  // namespace hesk::io
