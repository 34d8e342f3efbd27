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
  // Seeking by 0 from the current position only reports the offset; the next read still starts
  // where it would have.
  io::Result<u64> pos = file.as_inner().seek(io::SeekFrom::current(0));
  if (pos.is_err()) return keel::None;
  u64 size = st.value().size();
  // A position at or past the end gives 0 instead of letting the unsigned subtraction wrap: size
  // 100 at position 30 gives 70, and size 100 at position 120 gives 0.
  return usize(size > pos.value() ? size - pos.value() : 0);
}

io::Error out_of_memory() { return io::Error::from_kind(io::ErrorKind::OutOfMemory); }

}  // namespace

// ---- File ----

io::Result<File> File::open(Path p) { return OpenOptions().read(true)._open(p); }
// Asks for write access only, so the File it returns cannot be read from, whereas create_new below
// asks for both.
io::Result<File> File::create(Path p) { return OpenOptions().write(true).create(true).truncate(true)._open(p); }
io::Result<File> File::create_new(Path p) { return OpenOptions().read(true).write(true).create_new(true)._open(p); }

io::Result<Metadata> File::metadata_impl() const {
  imp::FileStat st = HESK_TRY(inner_.file_attr());
  return keel::Ok(Metadata(st));
}

io::Result<File> File::try_clone_impl() const {
  imp::File copy = HESK_TRY(inner_.duplicate());
  // The cast is a move, handing the duplicate over to the new File instead of copying it.
  return keel::Ok(File(static_cast<imp::File&&>(copy)));
}

io::Result<usize> File::read_to_end_impl(::alloc::Vec<keel::u8>& buf) {
  keel::Option<usize> hint = buffer_capacity_required(*this);
  // An unknown size reserves nothing up front, and a failed reservation becomes an OutOfMemory
  // error before a byte is read. The hint itself is passed on unchanged, so the reader can still
  // tell "unknown" from "0 bytes left".
  if (buf.try_reserve(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  return io::default_read_to_end(*this, buf, hint);
}

io::Result<usize> File::read_to_string_impl(::alloc::String& buf) {
  keel::Option<usize> hint = buffer_capacity_required(*this);
  // Reserving through the underlying vector changes capacity only, not the bytes already in the
  // string, so text that was valid stays valid.
  if (buf.as_mut_vec().try_reserve(hint.unwrap_or(0)).is_err()) return keel::Err(out_of_memory());
  return io::default_read_to_string(*this, buf, hint);
}

// Fills the whole buffer by repeated read_at calls, moving buffer and offset forward together. For
// 10 bytes at offset 100, a first read of 4 leaves 6 bytes to fetch at offset 104. An empty buffer
// succeeds without a read; after an error, the front of the buffer may already hold data.
io::Result<Unit> File::read_exact_at_impl(BytesMut buf, u64 offset) const {
  while (!buf.is_empty()) {
    io::Result<usize> r = read_at(buf, offset);
    if (r.is_err()) {
      // An interrupted call is repeated with the same buffer and offset, since neither has been
      // moved yet.
      if (io::detail::is_interrupted(r.error())) continue;
      return keel::Err(static_cast<io::Error&&>(r.error()));
    }
    usize n = r.value();
    // Zero bytes for a buffer that still has room means the file ended early. Without this exit
    // the loop would repeat the same read forever.
    if (n == 0) return keel::Err(io::detail::static_error(io::errors::UNEXPECTED_EOF));
    buf = buf.from(n);
    offset += n;
  }
  return keel::Ok();
}

// The writing twin of read_exact_at_impl, with the same stepping and the same retry on
// interruption. When it fails midway, the pieces accepted before the error have already been
// written.
io::Result<Unit> File::write_all_at_impl(Bytes buf, u64 offset) const {
  while (!buf.is_empty()) {
    io::Result<usize> r = write_at(buf, offset);
    if (r.is_err()) {
      if (io::detail::is_interrupted(r.error())) continue;
      return keel::Err(static_cast<io::Error&&>(r.error()));
    }
    usize n = r.value();
    // A write that accepts nothing makes no progress, so it is reported as an error rather than
    // retried without end.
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
  // The file has just been opened and is at position 0, so its full size is the hint and no
  // position has to be subtracted. A failed stat is not an error here; it leaves the hint empty
  // and the read goes on without it.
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
  // On a read or UTF-8 error the function returns here, and the partly filled text is dropped
  // rather than given to the caller.
  HESK_TRY(io::default_read_to_string(file, text, hint));
  return keel::Ok(static_cast<::alloc::String&&>(text));
}

io::Result<Unit> write(Path p, Bytes contents) {
  // Opening already truncates the file, so if write_all then fails, the old contents are gone and
  // the file holds only what was written up to that point.
  File file = HESK_TRY(File::create(p));
  return file.write_all(contents);
}

io::Result<Metadata> metadata(Path p) {
  // stat follows symbolic links and describes the target; symlink_metadata below uses lstat, which
  // describes the link itself.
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
  // Only NotFound counts as a clear "no". Other failures, such as a directory that may not be
  // searched, are returned as errors because they leave the question open. A link whose target is
  // missing gives false, as stat follows it.
  if (st.error().kind() == io::ErrorKind::NotFound) return keel::Ok(false);
  return keel::Err(static_cast<io::Error&&>(st.error()));
}

// ---- Directories and single-call operations ----

keel::Option<io::Result<DirEntry>> ReadDir::next() {
  keel::Option<io::Result<imp::DirEntry>> e = inner_.next();
  if (!e.is_some()) return keel::None;
  // A failed entry is wrapped as a present value, so the caller can tell an error from the end of
  // the listing, which is None.
  if (e->is_err()) return keel::Option<io::Result<DirEntry>>(keel::Err(static_cast<io::Error&&>(e->error())));
  return keel::Option<io::Result<DirEntry>>(keel::Ok(DirEntry(static_cast<imp::DirEntry&&>(e->value()))));
}

io::Result<Metadata> DirEntry::metadata() const {
  imp::FileStat st = HESK_TRY(inner_.metadata());
  return keel::Ok(Metadata(st));
}

io::Result<FileType> DirEntry::file_type() const {
  imp::FileType t = HESK_TRY(inner_.file_type());
  return keel::Ok(FileType(t));
}

io::Result<ReadDir> read_dir(Path p) {
  imp::ReadDir d = HESK_TRY(imp::readdir(p));
  return keel::Ok(ReadDir(static_cast<imp::ReadDir&&>(d)));
}

namespace {

const io::SimpleMessage WHOLE_TREE{"failed to create whole tree", io::ErrorKind::Uncategorized};

// A failed mkdir is success when the path is a directory now (made by someone else).
io::Result<Unit> created_or_dir(io::Result<Unit>&& r, Path p) {
  // The is_dir check runs only after a failure. It follows links, so a link to a directory counts
  // as success too; otherwise the original mkdir error is returned, not one from the check.
  if (r.is_ok() || p.is_dir()) return keel::Ok();
  return static_cast<io::Result<Unit>&&>(r);
}

// Tries the full path first and climbs only when a parent is missing. With only "a" present,
// "a/b/c" fails with NotFound, the recursion makes "a/b", and the second mkdir makes "a/b/c".
io::Result<Unit> create_dir_all_with(const imp::DirBuilder& b, Path p) {
  // An empty path counts as already made, which ends the climb successfully if a relative path
  // runs out of components.
  if (p.as_bytes().is_empty()) return keel::Ok();
  io::Result<Unit> first = b.mkdir(p);
  if (first.is_ok()) return keel::Ok();
  // Any other error is not about a missing parent, so climbing would not help. An existing
  // directory ends here as success, while a regular file of that name keeps its error.
  if (first.error().kind() != io::ErrorKind::NotFound) return created_or_dir(static_cast<io::Result<Unit>&&>(first), p);
  keel::Option<Path> parent = p.parent();
  if (!parent.is_some()) return keel::Err(io::Error::from_static(&WHOLE_TREE));
  HESK_TRY(create_dir_all_with(b, *parent));
  // The parent exists now, but another process may have made the last directory in the meantime,
  // so this result goes through the same check.
  return created_or_dir(b.mkdir(p), p);
}

// All bits set, 4294967295 for 32 bits, is the value the chown calls take as "leave this id
// alone". An explicit id of that value therefore has the same effect as None.
keel::u32 id_or_unchanged(keel::Option<u32> id) { return id.is_some() ? *id : ~u32{0}; }

}  // namespace

io::Result<Unit> DirBuilder::_create(Path p) const {
  if (recursive_) return create_dir_all_with(inner_, p);
  return inner_.mkdir(p);
}

// Without the recursive flag a missing parent or an already existing directory is an error;
// create_dir_all accepts both.
io::Result<Unit> create_dir(Path p) { return DirBuilder()._create(p); }
io::Result<Unit> create_dir_all(Path p) { return DirBuilder().recursive(true)._create(p); }
io::Result<Unit> remove_file(Path p) { return imp::unlink(p); }
io::Result<Unit> remove_dir(Path p) { return imp::rmdir(p); }
io::Result<Unit> remove_dir_all(Path p) { return imp::remove_dir_all(p); }
io::Result<Unit> rename(Path from, Path to) { return imp::rename(from, to); }
io::Result<Unit> hard_link(Path original, Path link) { return imp::link(original, link); }
io::Result<Unit> symlink(Path original, Path link) { return imp::symlink(original, link); }
io::Result<path::PathBuf> read_link(Path p) { return imp::readlink(p); }
io::Result<path::PathBuf> canonicalize(Path p) { return imp::canonicalize(p); }
io::Result<Unit> set_permissions(Path p, const Permissions& perm) { return imp::set_perm(p, perm.as_inner()); }
io::Result<u64> copy(Path from, Path to) { return imp::copy(from, to); }
io::Result<Unit> chroot(Path p) { return imp::chroot(p); }

io::Result<Unit> chown(Path p, keel::Option<u32> uid, keel::Option<u32> gid) {
  return imp::chown(p, id_or_unchanged(uid), id_or_unchanged(gid));
}

io::Result<Unit> lchown(Path p, keel::Option<u32> uid, keel::Option<u32> gid) {
  // Changes the link itself, whereas chown above follows it to the target.
  return imp::lchown(p, id_or_unchanged(uid), id_or_unchanged(gid));
}

io::Result<Unit> fchown(os::fd::BorrowedFd fd, keel::Option<u32> uid, keel::Option<u32> gid) {
  return imp::fchown(fd.as_raw_fd(), id_or_unchanged(uid), id_or_unchanged(gid));
}

// ---- Debug forms ----

keel::fmt::Result Permissions::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("Permissions", keel::fmt::debug_value(inner_));
}

keel::fmt::Result FileType::fmt_debug(keel::fmt::Formatter& f) const {
  // All three can be false, for example for a socket or a device.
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
  // The names pair with the times array by index, so both must keep the same order.
  static constexpr keel::Str TIME_NAMES[3] = {"modified", "accessed", "created"};
  for (usize i = 0; i < 3; ++i)
    if (times[i].is_ok()) s.field(TIME_NAMES[i], times[i].value());
  return s.finish_non_exhaustive();
}

}  // namespace hesk::fs

namespace hesk::path {

// Any stat failure reads as false, so false does not prove that the path is absent; fs::exists
// keeps the two apart.
bool Path::is_file() const {
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::stat(*this);
  return st.is_ok() && st.value().file_type().is_file();
}

bool Path::is_dir() const {
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::stat(*this);
  return st.is_ok() && st.value().file_type().is_dir();
}

bool Path::is_symlink() const {
  // lstat is needed here: stat would follow the link and report the type of its target.
  io::Result<sys::pal::unix::fs::FileStat> st = sys::pal::unix::fs::lstat(*this);
  return st.is_ok() && st.value().file_type().is_symlink();
}

}  // namespace hesk::path

namespace hesk::io {
// Explicit instantiation: the code of default_write_all for File is generated in this translation
// unit.
template Result<Unit> default_write_all<fs::File>(fs::File&, keel::Bytes, keel::panic::Caller);
}  // namespace hesk::io
