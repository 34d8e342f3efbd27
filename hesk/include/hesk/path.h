// hesk::path: borrowed and owned paths, their components, comparison and editing. '/' is the
// only separator; no path on this platform has a prefix.
#pragma once

#include <string_view>
#include <type_traits>

#include "hesk/ffi/os_str.h"
#include "hesk/io/error.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/panic/location.h"
#include "keel/result.h"
#include "keel/iter.h"

namespace hesk::path {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using ffi::OsStr;
using ffi::OsString;
using keel::Option;
using keel::u8;
using keel::usize;

class Components;
class Iter;
class PathBuf;
class Display;
class BoxPath;
struct Path;

inline constexpr u8 MAIN_SEPARATOR = '/';
constexpr bool is_separator(keel::u32 c) { return c == '/'; }

// The kinds of path prefix other platforms have; never produced here.
struct Prefix {
  enum class Kind : u8 { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };
  Kind kind;
  OsStr first;   // Verbatim, VerbatimUNC, DeviceNS, UNC: the first part
  OsStr second;  // VerbatimUNC, UNC: the share
  u8 disk;       // VerbatimDisk, Disk: the drive letter
  bool is_verbatim() const { return kind == Kind::Verbatim || kind == Kind::VerbatimUNC || kind == Kind::VerbatimDisk; }
  friend bool operator==(const Prefix& a, const Prefix& b) {
    return a.kind == b.kind && a.first == b.first && a.second == b.second && a.disk == b.disk;
  }
};

struct PrefixComponent {
  OsStr raw;
  Prefix parsed;
};

// One component of a path. `Normal` views a non-empty piece without '/'.
struct Component {
  // In the order used by path comparison.
  enum class Kind : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };
  Kind kind;
  OsStr normal;            // the name, for Normal
  PrefixComponent prefix;  // for Prefix

  static Component root_dir() { return Component{Kind::RootDir, {}, {}}; }
  static Component cur_dir() { return Component{Kind::CurDir, {}, {}}; }
  static Component parent_dir() { return Component{Kind::ParentDir, {}, {}}; }
  static Component make_normal(OsStr name) { return Component{Kind::Normal, name, {}}; }

  bool is_normal() const { return kind == Kind::Normal; }
  // "/", ".", "..", the name, or the raw prefix.
  HESK_EXPORT OsStr as_os_str() const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  friend bool operator==(const Component& a, const Component& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Normal) return a.normal == b.normal;
    if (a.kind == Kind::Prefix) return a.prefix.parsed == b.prefix.parsed;
    return true;
  }
};

// The error of strip_prefix.
struct StripPrefixError {
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;  // "prefix not found"
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;    // StripPrefixError(())
  constexpr bool operator==(const StripPrefixError&) const = default;
};

// A borrowed path: an OS string seen through the component grammar.
struct HESK_VIEW Path {
  OsStr inner;

  constexpr Path() = default;
  Path(OsStr s) : inner(s) {}
  Path(keel::Str s) : inner(s) {}
  template <usize N>
  Path(const char (&literal)[N]) : inner(literal) {}
  Path(const OsString& s) : inner(s.as_os_str()) {}
  Path(const ::alloc::String& s) : inner(s.as_str()) {}
  // C strings, std::string, std::string_view, owned and borrowed library strings: the same
  // bytes, kept alive by the caller.
  template <keel::CharPointer P>
  Path(const P& s) : inner(keel::Str::from_cstr(s)) {}
  template <keel::TextLike S>
    requires(!std::is_same_v<S, keel::Str> && !std::is_same_v<S, ::alloc::String>)
  Path(const S& s) : inner(keel::text_of(s)) {}
  static Path new_(OsStr s) { return Path(s); }

  OsStr as_os_str() const { return inner; }
  // A path is taken wherever an OS string is (environment values, arguments).
  operator OsStr() const { return inner; }
  keel::Bytes as_bytes() const { return inner.bytes; }
  Option<keel::Str> to_str() const { return inner.to_str(); }
  ffi::CowStr to_string_lossy() const { return inner.to_string_lossy(); }
  HESK_EXPORT PathBuf to_path_buf() const;
  // An owned copy in an allocation of exactly the path's length.
  HESK_EXPORT BoxPath to_boxed_path() const;

  HESK_EXPORT Components components() const;
  HESK_EXPORT Iter iter() const;
  bool is_absolute() const { return inner.bytes.len && inner.bytes[0] == '/'; }
  bool is_relative() const { return !is_absolute(); }
  bool has_root() const { return is_absolute(); }

  // The path without its last component, when that is a name, "." or "..".
  HESK_EXPORT Option<Path> parent() const;
  // The last component when it is a name.
  HESK_EXPORT Option<OsStr> file_name() const;
  // The name before its last '.' (a leading dot does not count), or the whole name.
  HESK_EXPORT Option<OsStr> file_stem() const;
  // The name after its last '.', when it has one past the first byte.
  HESK_EXPORT Option<OsStr> extension() const;
  // The name before its first '.' past the first byte, or the whole name.
  HESK_EXPORT Option<OsStr> file_prefix() const;

  HESK_EXPORT keel::Result<Path, StripPrefixError> _strip_prefix(Path base) const;
  HESK_EXPORT bool _starts_with(Path base) const;
  HESK_EXPORT bool _ends_with(Path child) const;
  HESK_EXPORT PathBuf _join(Path p) const;
  HESK_EXPORT PathBuf _with_file_name(OsStr name) const;
  HESK_EXPORT PathBuf _with_extension(OsStr ext, const keel::panic::Location& loc = HESK_CALLER) const;

  keel::Result<Path, StripPrefixError> strip_prefix(Path base) const { return _strip_prefix(base); }
  bool starts_with(Path base) const { return _starts_with(base); }
  bool ends_with(Path child) const { return _ends_with(child); }
  PathBuf join(Path p) const;
  PathBuf with_file_name(OsStr name) const;
  PathBuf with_extension(OsStr ext, const keel::panic::Location& loc = HESK_CALLER) const;

  // File-type queries; every error (missing, permission, NUL byte) gives false.
  HESK_EXPORT bool is_file() const;
  HESK_EXPORT bool is_dir() const;
  HESK_EXPORT bool is_symlink() const;

  Display display() const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner.fmt_debug(f); }
};

HESK_EXPORT bool operator==(Path a, Path b);
// Component-wise order: negative, zero or positive.
HESK_EXPORT int compare(Path a, Path b);
inline bool operator<(Path a, Path b) { return compare(a, b) < 0; }
inline bool operator<=(Path a, Path b) { return compare(a, b) <= 0; }
inline bool operator>(Path a, Path b) { return compare(a, b) > 0; }
inline bool operator>=(Path a, Path b) { return compare(a, b) >= 0; }

// Iteration over the components, from either end. Views into the path it came from.
class Components {
 public:
  // Cursor positions, in this order.
  enum class State : u8 { Prefix = 0, StartDir = 1, Body = 2, Done = 3 };

  explicit Components(keel::Bytes bytes)
      : path(bytes), prefix(keel::None), has_physical_root(bytes.len && bytes[0] == '/'), front(State::Prefix),
        back(State::Body) {}

  HESK_EXPORT Option<Component> next();
  HESK_EXPORT Option<Component> next_back();
  // The part of the path not yet consumed, without the separators and "." pieces at its ends.
  HESK_EXPORT Path as_path() const;
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  // The bytes not yet consumed, shrinking from both ends.
  keel::Bytes path;
  Option<Prefix> prefix;
  bool has_physical_root;
  State front;
  State back;

 private:
  bool finished() const { return front == State::Done || back == State::Done || front > back; }
  bool include_cur_dir() const;
  usize len_before_body() const;
  usize parse_next_component(Option<Component>* out) const;
  usize parse_next_component_back(Option<Component>* out) const;
  void trim_left();
  void trim_right();
};

// Component-wise equality (compared from the back, after a byte fast path) and order.
HESK_EXPORT bool operator==(const Components& a, const Components& b);
HESK_EXPORT int compare_components(Components a, Components b);

// The text of each component.
class Iter {
 public:
  explicit Iter(Components c) : inner(c) {}
  Option<OsStr> next() {
    auto c = inner.next();
    if (!c) return keel::None;
    return c->as_os_str();
  }
  Option<OsStr> next_back() {
    auto c = inner.next_back();
    if (!c) return keel::None;
    return c->as_os_str();
  }
  Path as_path() const { return inner.as_path(); }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

  Components inner;
};

// An owned path: any bytes, including empty text and repeated or trailing separators.
class HESK_OWNER PathBuf {
 public:
  PathBuf() = default;
  explicit PathBuf(OsString&& s) : inner_(static_cast<OsString&&>(s)) {}
  static PathBuf from(Path p) { return PathBuf(OsString::from(p.inner)); }
  static PathBuf with_capacity(usize n) { return PathBuf(OsString::with_capacity(n)); }
  PathBuf(PathBuf&&) noexcept = default;
  PathBuf& operator=(PathBuf&&) noexcept = default;
  PathBuf clone() const { return PathBuf(inner_.clone()); }

  Path as_path() const HESK_LIFETIMEBOUND { return Path(inner_.as_os_str()); }
  operator Path() const HESK_LIFETIMEBOUND { return as_path(); }
  operator OsStr() const HESK_LIFETIMEBOUND { return as_path().inner; }
  OsStr as_os_str() const HESK_LIFETIMEBOUND { return inner_.as_os_str(); }
  keel::Bytes as_bytes() const HESK_LIFETIMEBOUND { return inner_.as_bytes(); }
  OsString& as_mut_os_string() HESK_LIFETIMEBOUND { return inner_; }
  OsString into_os_string() && { return static_cast<OsString&&>(inner_); }
  usize capacity() const { return inner_.capacity(); }
  void clear() { inner_.clear(); }
  void reserve(usize n) { inner_.reserve(n); }
  HESK_EXPORT BoxPath into_boxed_path() &&;

  // Appends `p` after a separator; an absolute `p` replaces the whole path.
  HESK_EXPORT void _push(Path p);
  // Truncates to the parent; false (and unchanged) when there is none.
  HESK_EXPORT bool pop();
  HESK_EXPORT void _set_file_name(OsStr name);
  // Replaces the extension (an empty one removes it); false when there is no file name.
  HESK_EXPORT bool _set_extension(OsStr ext, const keel::panic::Location& loc = HESK_CALLER);
  // Appends "." and `ext` to the file name; false when there is no file name.
  HESK_EXPORT bool _add_extension(OsStr ext);

  void push(Path p) { _push(p); }
  void set_file_name(OsStr name) { _set_file_name(name); }
  bool set_extension(OsStr ext, const keel::panic::Location& loc = HESK_CALLER) { return _set_extension(ext, loc); }
  bool add_extension(OsStr ext) { return _add_extension(ext); }

  // The common queries of the borrowed form.
  Components components() const { return as_path().components(); }
  PathBuf join(Path p) const { return as_path().join(p); }
  Option<Path> parent() const { return as_path().parent(); }
  Option<OsStr> file_name() const { return as_path().file_name(); }
  Option<OsStr> extension() const { return as_path().extension(); }
  Option<OsStr> file_stem() const { return as_path().file_stem(); }
  bool is_absolute() const { return as_path().is_absolute(); }
  Display display() const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

  friend bool operator==(const PathBuf& a, const PathBuf& b) { return a.as_path() == b.as_path(); }
  friend bool operator==(const PathBuf& a, Path b) { return a.as_path() == b; }
  friend bool operator<(const PathBuf& a, const PathBuf& b) { return a.as_path() < b.as_path(); }

 private:
  OsString inner_;
};

// An owned path in an allocation of exactly its length.
class HESK_OWNER BoxPath {
 public:
  BoxPath() = default;
  explicit BoxPath(ffi::BoxOsStr&& b) : inner_(static_cast<ffi::BoxOsStr&&>(b)) {}
  Path as_path() const HESK_LIFETIMEBOUND { return Path(inner_.as_os_str()); }
  operator Path() const HESK_LIFETIMEBOUND { return as_path(); }
  PathBuf into_path_buf() && { return PathBuf(static_cast<ffi::BoxOsStr&&>(inner_).into_os_string()); }

 private:
  ffi::BoxOsStr inner_;
};

// Adapter that displays a path lossily.
class Display {
 public:
  explicit Display(Path p) : path_(p) {}
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return path_.inner.fmt_display(f); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return path_.inner.fmt_debug(f); }

 private:
  Path path_;
};

inline Display Path::display() const { return Display(*this); }
inline Display PathBuf::display() const { return Display(as_path()); }
inline PathBuf Path::join(Path p) const { return _join(p); }
inline PathBuf Path::with_file_name(OsStr name) const { return _with_file_name(name); }
inline PathBuf Path::with_extension(OsStr ext, const keel::panic::Location& loc) const {
  return _with_extension(ext, loc);
}

// The path made absolute against the current directory, without resolving ".." or links.
// An empty path is an InvalidInput error.
HESK_EXPORT io::Result<PathBuf> absolute(Path path);

}  // namespace hesk::path

namespace hesk::sys::path::unix {
// The platform part of absolute(), for a non-empty path.
HESK_EXPORT io::Result<hesk::path::PathBuf> absolute(hesk::path::Path path);
}  // namespace hesk::sys::path::unix
