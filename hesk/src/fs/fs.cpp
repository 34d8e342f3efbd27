// hesk::fs: opening, reading with size hints, whole-file helpers and the Debug forms.
#include "hesk/fs.h"

#include "keel/fmt/builders.h"

namespace hesk::fs {

namespace {

// What is left to read: the length minus the current position, or nothing when either is
// unknown (the error is dropped).
keel::Option<usize> buffer_capacity_required(const File& file) {
  io::Result<imp::FileStat> st = file.as_inner().file_attr();
  if (st.is_err()) return keel::None;
  io::Result<u64> pos = file.as_inner().seek(io::SeekFrom::current(0));
  if (pos.is_err()) return keel::None;
  u64 size = st.value().size();
  return usize(size > pos.value() ? size - pos.value() : 0);
}

io::Error out_of_memory() { return io::Error::from_kind(io::ErrorKind::OutOfMemory); }

}  // namespace

// ---- File ----

io::Result<File> File::open(Path p) { return OpenOptions().read(true)._open(p); }
io::Result<File> File::create(Path p) { return OpenOptions().write(true).create(true).truncate(true)._open(p); }
io::Result<File> File::create_new(Path p) { return OpenOptions().read(true).write(true).create_new(true)._open(p); }

io::Result<Metadata> File::metadata() const {
  imp::FileStat st = HESK_TRY(inner_.file_attr());
  return keel::Ok(Metadata(st));
}

io::Result<File> File::try_clone() const {
  imp::File copy = HESK_TRY(inner_.duplicate());
  return keel::Ok(File(static_cast<imp::File&&>(copy)));
}

io::Result<usize> File::read_to_end(::alloc::Vec<keel::u8>& buf) {
  keel::Option<usize> hint = buffer_capacity_required(*this);
  if (buf.try_reserve(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  return io::default_read_to_end(*this, buf, hint);
}

io::Result<usize> File::read_to_string(::alloc::String& buf) {
  keel::Option<usize> hint = buffer_capacity_required(*this);
  if (buf.as_mut_vec().try_reserve(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  return io::default_read_to_string(*this, buf, hint);
}

io::Result<Unit> File::read_exact_at(BytesMut buf, u64 offset) const {
  while (!buf.is_empty()) {
    io::Result<usize> r = read_at(buf, offset);
    if (r.is_err()) {
      if (io::detail::is_interrupted(r.error())) continue;
      return keel::Err(static_cast<io::Error&&>(r.error()));
    }
    usize n = r.value();
    if (n == 0) return keel::Err(io::detail::static_error(io::errors::UNEXPECTED_EOF));
    buf = buf.from(n);
    offset += n;
  }
  return keel::Ok();
}

io::Result<Unit> File::write_all_at(Bytes buf, u64 offset) const {
  while (!buf.is_empty()) {
    io::Result<usize> r = write_at(buf, offset);
    if (r.is_err()) {
      if (io::detail::is_interrupted(r.error())) continue;
      return keel::Err(static_cast<io::Error&&>(r.error()));
    }
    usize n = r.value();
    if (n == 0) return keel::Err(io::detail::static_error(io::errors::WRITE_ALL_EOF));
    buf = buf.from(n);
    offset += n;
  }
  return keel::Ok();
}

io::Result<File> OpenOptions::_open(Path p) const {
  imp::File f = HESK_TRY(imp::File::open(p, inner_));
  return keel::Ok(File(static_cast<imp::File&&>(f)));
}

// ---- Whole files ----

io::Result<::alloc::Vec<keel::u8>> read(Path p) {
  File file = HESK_TRY(File::open(p));
  keel::Option<usize> hint;
  if (io::Result<imp::FileStat> st = file.as_inner().file_attr(); st.is_ok()) hint = usize(st.value().size());
  ::alloc::Vec<keel::u8> bytes;
  if (bytes.try_reserve_exact(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  HESK_TRY(io::default_read_to_end(file, bytes, hint));
  return keel::Ok(static_cast<::alloc::Vec<keel::u8>&&>(bytes));
}

io::Result<::alloc::String> read_to_string(Path p) {
  File file = HESK_TRY(File::open(p));
  keel::Option<usize> hint;
  if (io::Result<imp::FileStat> st = file.as_inner().file_attr(); st.is_ok()) hint = usize(st.value().size());
  ::alloc::String text;
  if (text.as_mut_vec().try_reserve_exact(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  HESK_TRY(io::default_read_to_string(file, text, hint));
  return keel::Ok(static_cast<::alloc::String&&>(text));
}

io::Result<Unit> write(Path p, Bytes contents) {
  File file = HESK_TRY(File::create(p));
  return file.write_all(contents);
}

io::Result<Metadata> metadata(Path p) {
  imp::FileStat st = HESK_TRY(imp::stat(p));
  return keel::Ok(Metadata(st));
}

io::Result<Metadata> symlink_metadata(Path p) {
  imp::FileStat st = HESK_TRY(imp::lstat(p));
  return keel::Ok(Metadata(st));
}

io::Result<bool> exists(Path p) {
  io::Result<imp::FileStat> st = imp::stat(p);
  if (st.is_ok()) return keel::Ok(true);
  if (st.error().kind() == io::ErrorKind::NotFound) return keel::Ok(false);
  return keel::Err(static_cast<io::Error&&>(st.error()));
}

// ---- Debug forms ----

keel::fmt::Result Permissions::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("Permissions", keel::fmt::debug_value(inner_));
}

keel::fmt::Result FileType::fmt_debug(keel::fmt::Formatter& f) const {
  const bool file = is_file(), dir = is_dir(), link = is_symlink();
  keel::fmt::DebugStruct s = f.debug_struct("FileType");
  s.field("is_file", file).field("is_dir", dir).field("is_symlink", link);
  return s.finish_non_exhaustive();
}

keel::fmt::Result Metadata::fmt_debug(keel::fmt::Formatter& f) const {
  const FileType type = file_type();
  const Permissions perm = permissions();
  const u64 length = len();
  keel::fmt::DebugStruct s = f.debug_struct("Metadata");
  s.field("file_type", type).field("permissions", perm).field("len", length);
  // Only the times that can be told.
  io::Result<SystemTime> times[3] = {modified(), accessed(), created()};
  static constexpr keel::Str TIME_NAMES[3] = {"modified", "accessed", "created"};
  for (usize i = 0; i < 3; ++i)
    if (times[i].is_ok()) s.field(TIME_NAMES[i], times[i].value());
  return s.finish_non_exhaustive();
}

}  // namespace hesk::fs

namespace hesk::path {

bool Path::is_file() const {
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::stat(*this);
  return st.is_ok() && st.value().file_type().is_file();
}

bool Path::is_dir() const {
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::stat(*this);
  return st.is_ok() && st.value().file_type().is_dir();
}

bool Path::is_symlink() const {
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::lstat(*this);
  return st.is_ok() && st.value().file_type().is_symlink();
}

}  // namespace hesk::path
