// Path components: the grammar, iteration from both ends, equality and order.
#include "hesk/path.h"

namespace hesk::path {

namespace {

using State = Components::State;

// Classification of the bytes between two separators; empty and "." pieces are skipped.
Option<Component> parse_single_component(keel::Bytes comp) {
  if (comp.len == 0) return keel::None;
  if (comp.len == 1 && comp[0] == '.') return keel::None;
  if (comp.len == 2 && comp[0] == '.' && comp[1] == '.') return Component::parent_dir();
  return Component::make_normal(OsStr(comp));
}

}  // namespace

OsStr Component::as_os_str() const {
  switch (kind) {
    case Kind::Prefix: return prefix.raw;
    case Kind::RootDir: return OsStr("/");
    case Kind::CurDir: return OsStr(".");
    case Kind::ParentDir: return OsStr("..");
    default: return normal;
  }
}

// A leading "." counts as a component only when nothing precedes it: no root, and the
// remaining bytes are "." or start with "./".
bool Components::include_cur_dir() const {
  if (has_physical_root) return false;
  if (path.len == 0 || path[0] != '.') return false;
  return path.len == 1 || path[1] == '/';
}

usize Components::len_before_body() const {
  usize root = front <= State::StartDir && has_physical_root ? 1 : 0;
  usize cur_dir = front <= State::StartDir && include_cur_dir() ? 1 : 0;
  return root + cur_dir;
}

// Bytes consumed by the next piece from the front (with its separator) and its component.
usize Components::parse_next_component(Option<Component>* out) const {
  usize i = 0;
  while (i < path.len && path[i] != '/') ++i;
  usize extra = i < path.len ? 1 : 0;
  *out = parse_single_component(path.to(i));
  return i + extra;
}

usize Components::parse_next_component_back(Option<Component>* out) const {
  usize start = len_before_body();
  usize i = path.len;
  while (i > start && path[i - 1] != '/') --i;
  // The piece is [i, len); a separator precedes it when i > start.
  usize extra = i > start ? 1 : 0;
  *out = parse_single_component(path.from(i));
  return path.len - i + extra;
}

Option<Component> Components::next() {
  while (!finished()) {
    switch (front) {
      case State::Prefix: front = State::StartDir; break;
      case State::StartDir:
        front = State::Body;
        if (has_physical_root) {
          path = path.from(1);
          return Component::root_dir();
        }
        if (include_cur_dir()) {
          path = path.from(1);
          return Component::cur_dir();
        }
        break;
      case State::Body:
        if (path.len) {
          Option<Component> comp;
          usize size = parse_next_component(&comp);
          path = path.from(size);
          if (comp) return comp;
        } else {
          front = State::Done;
        }
        break;
      case State::Done: return keel::None;
    }
  }
  return keel::None;
}

Option<Component> Components::next_back() {
  while (!finished()) {
    switch (back) {
      case State::Body:
        if (path.len > len_before_body()) {
          Option<Component> comp;
          usize size = parse_next_component_back(&comp);
          path = path.to(path.len - size);
          if (comp) return comp;
        } else {
          back = State::StartDir;
        }
        break;
      case State::StartDir:
        back = State::Prefix;
        if (has_physical_root) {
          path = path.to(path.len - 1);
          return Component::root_dir();
        }
        if (include_cur_dir()) {
          path = path.to(path.len - 1);
          return Component::cur_dir();
        }
        break;
      case State::Prefix: back = State::Done; return keel::None;
      case State::Done: return keel::None;
    }
  }
  return keel::None;
}

void Components::trim_left() {
  while (path.len) {
    Option<Component> comp;
    usize size = parse_next_component(&comp);
    if (comp) return;
    path = path.from(size);
  }
}

void Components::trim_right() {
  while (path.len > len_before_body()) {
    Option<Component> comp;
    usize size = parse_next_component_back(&comp);
    if (comp) return;
    path = path.to(path.len - size);
  }
}

Path Components::as_path() const {
  Components c = *this;
  if (c.front == State::Body) c.trim_left();
  if (c.back == State::Body) c.trim_right();
  return Path(OsStr(c.path));
}

bool operator==(const Components& a, const Components& b) {
  // Identical bytes in the same state are equal (the common case of looking up a path).
  if (a.path.len == b.path.len && a.front == b.front && a.back == State::Body && b.back == State::Body &&
      (a.path.len == 0 || __builtin_memcmp(a.path.ptr, b.path.ptr, a.path.len) == 0))
    return true;
  // From the back: absolute paths tend to share long prefixes.
  Components x = a, y = b;
  for (;;) {
    Option<Component> cx = x.next_back(), cy = y.next_back();
    if (!cx || !cy) return !cx && !cy;
    if (!(*cx == *cy)) return false;
  }
}

namespace {

int compare_component(const Component& a, const Component& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind == Component::Kind::Normal) return compare(a.normal, b.normal);
  return 0;
}

}  // namespace

int compare_components(Components left, Components right) {
  if (left.prefix.is_none() && right.prefix.is_none() && left.front == right.front) {
    // Skip the common leading bytes up to the separator before the first difference: they
    // are whole components shared by both.
    usize n = left.path.len < right.path.len ? left.path.len : right.path.len;
    usize diff = 0;
    while (diff < n && left.path[diff] == right.path[diff]) ++diff;
    if (diff == n && left.path.len == right.path.len) return 0;
    usize i = diff;
    while (i > 0 && left.path[i - 1] != '/') --i;
    if (i > 0) {
      left.path = left.path.from(i);
      right.path = right.path.from(i);
      left.front = State::Body;
      right.front = State::Body;
    }
  }
  for (;;) {
    Option<Component> a = left.next(), b = right.next();
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    if (int c = compare_component(*a, *b)) return c;
  }
}

bool operator==(Path a, Path b) { return a.components() == b.components(); }
int compare(Path a, Path b) { return compare_components(a.components(), b.components()); }

Components Path::components() const { return Components(inner.bytes); }
Iter Path::iter() const { return Iter(components()); }

}  // namespace hesk::path
