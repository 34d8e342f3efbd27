// Path queries (parent, file name, stem, extension, prefix matching) and PathBuf editing.
#include "hesk/path.h"

#include "hesk/src/path/debug_with.h"
#include "keel/panicking.h"

namespace hesk::path {

namespace {


bool is_dot_dot(keel::Bytes b) { return b.len == 2 && b[0] == '.' && b[1] == '.'; }

// Splits a file name at its last '.': (before, after). A name without a dot, or whose only
// dot is its first byte, has no "before"; ".." is never split.
void rsplit_file_at_dot(OsStr file, Option<OsStr>* before, Option<OsStr>* after) {
  keel::Bytes b = file.bytes;
  // Without this case the scan would stop after the second dot and split ".." into "." and an
  // empty extension.
  if (is_dot_dot(b)) {
    *before = file;
    *after = keel::None;
    return;
  }
  // Ends with i just past the last dot, or at 0 when there is none. For "a.tar.gz" i is 6, giving
  // "a.tar" and "gz".
  usize i = b.len;
  while (i > 0 && b[i - 1] != '.') --i;
  // Without a dot the whole name goes to `after`, which the callers must tell from an extension by
  // the missing `before`. For ".bashrc" i is 1 and the whole name is `before`. For "foo." the part
  // after the dot is empty but present.
  if (i == 0) {
    *before = keel::None;
    *after = file;
  } else if (i == 1) {
    *before = file;
    *after = keel::None;
  } else {
    *before = OsStr(b.to(i - 1));
    *after = OsStr(b.from(i));
  }
}

// Steps both iterators while their components agree; the rest of `iter` when `prefix` ran
// out first (or together).
template <bool BACK>
Option<Components> iter_after(Components iter, Components prefix) {
  for (;;) {
    // Stepping a copy keeps `iter` in front of the component that has no partner in `prefix`. With
    // "/a/b/c" and "/a", the root and "a" match and the returned rest still holds "b/c".
    Components iter_next = iter;
    Option<Component> x = BACK ? iter_next.next_back() : iter_next.next();
    Option<Component> y = BACK ? prefix.next_back() : prefix.next();
    if (!y) return iter;
    // Also taken when `iter` runs out first: a longer prefix never matches.
    if (!x || !(*x == *y)) return keel::None;
    iter = iter_next;
  }
}

// The end offset of `part` (a view into `whole`) within `whole`.
usize end_offset(keel::Bytes whole, OsStr part) { return usize(part.bytes.ptr + part.bytes.len - whole.ptr); }

}  // namespace

PathBuf Path::to_path_buf() const { return PathBuf::from(*this); }
BoxPath Path::to_boxed_path() const { return BoxPath(ffi::BoxOsStr::from(inner)); }

// Takes one component off the back and returns what is left as a view of the same bytes. "/a/b/"
// gives "/a", and "a" gives an empty path rather than None; "/" and "" have no parent.
Option<Path> Path::parent() const {
  Components comps = components();
  Option<Component> last = comps.next_back();
  if (!last) return keel::None;
  switch (last->kind) {
    case Component::Kind::Normal:
    case Component::Kind::CurDir:
    case Component::Kind::ParentDir: return comps.as_path();
    default: return keel::None;
  }
}

// Trailing separators and "." pieces are skipped by the iteration, so "foo/" and "foo/." both give
// "foo", while "/" and "a/.." have no file name.
Option<OsStr> Path::file_name() const {
  Option<Component> last = components().next_back();
  if (last && last->kind == Component::Kind::Normal) return last->normal;
  return keel::None;
}

Option<OsStr> Path::file_stem() const {
  Option<OsStr> name = file_name();
  if (!name) return keel::None;
  Option<OsStr> before, after;
  rsplit_file_at_dot(*name, &before, &after);
  // A name without a dot was returned in `after`, so it serves as the stem.
  return before ? before : after;
}

Option<OsStr> Path::extension() const {
  Option<OsStr> name = file_name();
  if (!name) return keel::None;
  Option<OsStr> before, after;
  rsplit_file_at_dot(*name, &before, &after);
  // No `before` means no dot, and `after` is then the whole name, not an extension.
  if (!before) return keel::None;
  return after;
}

Option<OsStr> Path::file_prefix() const {
  Option<OsStr> name = file_name();
  if (!name) return keel::None;
  keel::Bytes b = name->bytes;
  if (is_dot_dot(b)) return name;
  // Starts at 1 so that a leading dot stays in the prefix: "a.tar.gz" gives "a" and ".x.y" gives
  // ".x".
  for (usize i = 1; i < b.len; ++i)
    if (b[i] == '.') return OsStr(b.to(i));
  return name;
}

keel::Result<Path, StripPrefixError> Path::_strip_prefix(Path base) const {
  Option<Components> rest = iter_after<false>(components(), base.components());
  if (!rest) return keel::Err(StripPrefixError{});
  // as_path trims separators left at the front, so "/a//b" without "/a" is "b". Equal paths leave
  // an empty path.
  return keel::Ok(rest->as_path());
}

// Whole components are compared, so "/ab" does not start with "/a".
bool Path::_starts_with(Path base) const { return iter_after<false>(components(), base.components()).is_some(); }
bool Path::_ends_with(Path child) const { return iter_after<true>(components(), child.components()).is_some(); }

PathBuf Path::_join(Path p) const {
  PathBuf buf = to_path_buf();
  buf._push(p);
  return buf;
}

PathBuf Path::_with_file_name(OsStr name) const {
  PathBuf buf = to_path_buf();
  buf._set_file_name(name);
  return buf;
}

PathBuf Path::_with_extension(OsStr ext, const keel::panic::Location& loc) const {
  const usize len = inner.len();
  Option<OsStr> old = extension();
  // Room for the result, so that editing the copy does not allocate again.
  usize capacity = old ? len + ext.len() - old->len() : len + ext.len() + 1;
  // The old extension's length is left out of the copy, as _set_extension would cut it anyway. For
  // "a.txt" and "md" the copy is "a." and the capacity 5 + 2 - 3 = 4, exactly "a.md".
  keel::Bytes copy = old ? inner.bytes.to(len - old->len()) : inner.bytes;
  PathBuf buf = PathBuf::with_capacity(capacity);
  buf.as_mut_os_string().push(OsStr(copy));
  buf._set_extension(ext, loc);
  return buf;
}

// ---- PathBuf ----

void PathBuf::_push(Path p) {
  // Declared out here because `p` may view it until the last push.
  OsString copy;
  keel::Bytes mine = inner_.as_bytes();
  // The test runs to the capacity, not the length, because `p` may view bytes that an earlier
  // truncation cut off, as when _set_file_name pops first.
  if (p.inner.len() && p.inner.bytes.ptr >= mine.ptr && p.inner.bytes.ptr < mine.ptr + inner_.capacity()) {
    // `p` views this buffer, which the edits below may move or overwrite.
    copy = OsString::from(p.inner);
    p = Path(copy.as_os_str());
  }
  // Worked out before the buffer changes. "a" and "b" give "a/b", "a/" and "b" the same, and an
  // absolute "/b" replaces everything. Pushing an empty path onto "a" gives "a/", which is how a
  // trailing separator is added.
  bool need_separator = mine.len && mine[mine.len - 1] != '/';
  if (p.is_absolute()) inner_.clear();
  else if (need_separator) inner_.push(OsStr("/"));
  inner_.push(p.inner);
}

bool PathBuf::pop() {
  Option<Path> parent = as_path().parent();
  if (!parent) return false;
  // The parent is a leading part of this buffer, so its length is the place to cut.
  inner_.truncate(parent->inner.len());
  return true;
}

void PathBuf::_set_file_name(OsStr name) {
  // Only a real file name is replaced: "a/b" with "x" becomes "a/x", but "a/.." becomes "a/../x".
  if (file_name()) pop();
  _push(Path(name));
}

namespace {

[[noreturn]] HESK_COLD void separator_in_extension(OsStr ext, const keel::panic::Location& loc) {
  static constexpr keel::Str PIECES[] = {"extension cannot contain path separators: "};
  auto debug = [](const void* v, keel::fmt::Formatter* f) { return static_cast<const OsStr*>(v)->fmt_debug(*f); };
  const keel::fmt::FormatArg args[] = {keel::fmt::FormatArg::from_value(&ext, debug)};
  keel::fmt::Arguments a{PIECES, 1, args, 1, nullptr, 0};
  keel::panicking::panic_fmt(a, loc);
}

}  // namespace

bool PathBuf::_set_extension(OsStr ext, const keel::panic::Location& loc) {
  // Checked before any edit, so the path is unchanged when this panics.
  for (usize i = 0; i < ext.len(); ++i)
    if (ext.bytes[i] == '/') separator_in_extension(ext, loc);
  Option<OsStr> stem = file_stem();
  if (!stem) return false;
  // Cuts after the stem, which removes the old extension and any trailing separators: "dir/a.txt/"
  // is cut at 5 to "dir/a". An empty `ext` leaves it at that.
  inner_.truncate(end_offset(inner_.as_bytes(), *stem));
  if (ext.len()) {
    OsString copy;
    if (ext.bytes.ptr >= inner_.as_bytes().ptr && ext.bytes.ptr < inner_.as_bytes().ptr + inner_.capacity()) {
      // The extension views this buffer, whose bytes change below.
      copy = OsString::from(ext);
      ext = copy.as_os_str();
    }
    // Room for the dot and the extension together, so the two pushes do not grow the buffer
    // separately.
    inner_.reserve_exact(ext.len() + 1, loc);
    inner_.push(OsStr("."));
    inner_.push(ext);
  }
  return true;
}

bool PathBuf::_add_extension(OsStr ext) {
  Option<OsStr> name = file_name();
  if (!name) return false;
  // An empty extension changes nothing, not even a trailing separator, and still returns true.
  if (ext.len()) {
    OsString copy;
    // The copy is made before the truncation and the pushes, which may move or overwrite the bytes
    // `ext` views.
    if (ext.bytes.ptr >= inner_.as_bytes().ptr && ext.bytes.ptr < inner_.as_bytes().ptr + inner_.capacity()) {
      copy = OsString::from(ext);
      ext = copy.as_os_str();
    }
    // Cuts after the full name, not the stem, so the old extension stays: "a.txt/" with "gz"
    // becomes "a.txt.gz".
    inner_.truncate(end_offset(inner_.as_bytes(), *name));
    inner_.reserve_exact(ext.len() + 1);
    inner_.push(OsStr("."));
    inner_.push(ext);
  }
  return true;
}

BoxPath PathBuf::into_boxed_path() && { return BoxPath(static_cast<OsString&&>(inner_).into_boxed_os_str()); }

// ---- Debug forms ----

keel::fmt::Result Component::fmt_debug(keel::fmt::Formatter& f) const {
  switch (kind) {
    case Kind::RootDir: return f.write_str("RootDir");
    case Kind::CurDir: return f.write_str("CurDir");
    case Kind::ParentDir: return f.write_str("ParentDir");
    case Kind::Normal: return f.debug_tuple_field1_finish("Normal", keel::fmt::debug_value(normal));
    default: return f.debug_tuple_field1_finish("Prefix", keel::fmt::debug_value(prefix.raw));
  }
}

keel::fmt::Result Components::fmt_debug(keel::fmt::Formatter& f) const {
  auto list = detail::debug_with([this](keel::fmt::Formatter& g) {
    keel::fmt::DebugList l = g.debug_list();
    // Iterating uses up the components, so a copy is walked. "/a" renders as Components([RootDir,
    // Normal("a")]).
    Components c = *this;
    while (Option<Component> comp = c.next()) l.entry(*comp);
    return l.finish();
  });
  return f.debug_tuple_field1_finish("Components", keel::fmt::debug_value(list));
}

keel::fmt::Result Iter::fmt_debug(keel::fmt::Formatter& f) const {
  auto list = detail::debug_with([this](keel::fmt::Formatter& g) {
    keel::fmt::DebugList l = g.debug_list();
    Iter it = *this;
    while (Option<OsStr> s = it.next()) l.entry(*s);
    return l.finish();
  });
  return f.debug_tuple_field1_finish("Iter", keel::fmt::debug_value(list));
}

keel::fmt::Result StripPrefixError::fmt_display(keel::fmt::Formatter& f) const { return f.write_str("prefix not found"); }
keel::fmt::Result StripPrefixError::fmt_debug(keel::fmt::Formatter& f) const {
  // Rendered by a function because "()" passed as a string value would come out in quotes.
  auto unit = detail::debug_with([](keel::fmt::Formatter& g) { return g.write_str("()"); });
  return f.debug_tuple_field1_finish("StripPrefixError", keel::fmt::debug_value(unit));
}

}  // namespace hesk::path
