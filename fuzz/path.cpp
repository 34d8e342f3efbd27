// libFuzzer target: path component parsing against a reference split, forwards, backwards
// and interleaved, and the invariants of parent, pop, file_name, push/join, starts_with,
// strip_prefix, equality and ordering that follow from the component grammar.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "hesk/path.h"

using hesk::path::Component;
using hesk::path::Path;
using hesk::path::PathBuf;
using Kind = Component::Kind;

namespace {

// Splits a path into a plain list of components and demands that the hesk path operations agree
// with that list. The entry point turns the input into two texts, runs check_one on each and then
// check_pair on both. check_one covers iteration from either end, parent, pop and file names;
// check_pair covers join, prefixes, suffixes, equality and ordering. Results are turned back into
// lists through forward and to_comp, so most comparisons ignore spelling such as doubled slashes.
struct Comp {
  Kind kind;
  std::string name;
  bool operator==(const Comp&) const = default;
};
using Comps = std::vector<Comp>;

// Empty pieces and every "." but a leading one vanish, while ".." is kept and never folded:
// "/a//./b" gives root, a, b, and "./a/.." gives ".", a, "..". An empty string gives no
// components.
Comps reference(const std::string& s) {
  Comps out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back({Kind::RootDir, ""});
    i = 1;
  } else if (s == "." || s.rfind("./", 0) == 0) {
    out.push_back({Kind::CurDir, ""});
    i = 1;
  }
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string piece = s.substr(i, j - i);
    if (piece == "..") out.push_back({Kind::ParentDir, ""});
    else if (!piece.empty() && piece != ".") out.push_back({Kind::Normal, piece});
    i = j + 1;
  }
  return out;
}

// The name is filled in for Normal only, matching reference, because Comp's equality compares both
// fields.
Comp to_comp(const Component& c) {
  keel::Bytes b = c.normal.as_bytes();
  return {c.kind, c.kind == Kind::Normal ? std::string(reinterpret_cast<const char*>(b.ptr), b.len) : ""};
}

std::string show(const Comps& v) {
  std::string s;
  for (const Comp& c : v) {
    s += c.kind == Kind::RootDir ? "<root>" : c.kind == Kind::CurDir ? "<.>" : c.kind == Kind::ParentDir ? "<..>" : c.name;
    s += ' ';
  }
  return s;
}

Path view(const std::string& s) { return Path(hesk::ffi::OsStr(keel::Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()))); }
std::string text(Path p) { return std::string(reinterpret_cast<const char*>(p.as_bytes().ptr), p.as_bytes().len); }

Comps forward(Path p) {
  Comps out;
  auto it = p.components();
  for (auto c = it.next(); c.is_some(); c = it.next()) out.push_back(to_comp(*c));
  return out;
}

void check_one(const std::string& s, uint8_t pattern) {
  const Path p = view(s);
  const Comps want = reference(s);
  Comps got = forward(p);
  if (got != want) fuzz::fail("components", s, show(got), show(want));

  Comps back;
  auto it = p.components();
  for (auto c = it.next_back(); c.is_some(); c = it.next_back()) back.insert(back.begin(), to_comp(*c));
  if (back != want) fuzz::fail("components back", s, show(back), show(want));

  // Interleaved: the front and back parts together are the whole sequence, each component once.
  Comps front_part, back_part;
  auto mix = p.components();
  for (int k = 0;; ++k) {
    // The bits of pattern choose the end for each step and repeat after eight: 0x01 takes one
    // component from the front, then seven from the back.
    bool from_front = (pattern >> (k % 8)) & 1;
    auto c = from_front ? mix.next() : mix.next_back();
    if (c.is_none()) break;
    if (from_front) front_part.push_back(to_comp(*c));
    else back_part.insert(back_part.begin(), to_comp(*c));
    // What remains parses to the components not yet taken.
    Comps rest = forward(mix.as_path());
    // The slice drops what each end has consumed: after one step from each end of "/a/b/c", the
    // root and c are gone and a, b must remain.
    Comps expect(want.begin() + front_part.size(), want.end() - back_part.size());
    // The remaining text loses the distinction of a leading "." once the front has moved.
    if (!front_part.empty() && !rest.empty() && rest[0].kind == Kind::CurDir) rest.erase(rest.begin());
    if (rest != expect) fuzz::fail("as_path after mixed steps", s, show(rest), show(expect));
  }
  front_part.insert(front_part.end(), back_part.begin(), back_part.end());
  if (front_part != want) fuzz::fail("mixed iteration", s, show(front_part), show(want));

  // parent, pop and file_name.
  auto parent = p.parent();
  // Neither an empty path nor one that ends at the root has a parent. A lone "a" has one, with no
  // components.
  const bool has_parent = !want.empty() && want.back().kind != Kind::RootDir;
  if (parent.is_some() != has_parent) fuzz::fail("parent presence", s, parent.is_some() ? "some" : "none", "");
  if (parent.is_some()) {
    Comps pc = forward(*parent);
    Comps expect(want.begin(), want.end() - 1);
    if (pc != expect) fuzz::fail("parent", s, show(pc), show(expect));
    PathBuf b = PathBuf::from(p);
    // Here the raw text must match, not just the components, so pop and parent have to cut at the
    // same byte.
    if (!b.pop() || text(b.as_path()) != text(*parent)) fuzz::fail("pop", s, text(b.as_path()), text(*parent));
  }
  auto name = p.file_name();
  const bool has_name = !want.empty() && want.back().kind == Kind::Normal;
  if (name.is_some() != has_name ||
      (has_name && std::string(reinterpret_cast<const char*>(name->as_bytes().ptr), name->len()) != want.back().name))
    fuzz::fail("file_name", s, name.is_some() ? "some" : "none", has_name ? want.back().name : "none");
  if (auto stem = p.file_stem()) {
    auto ext = p.extension();
    // A present extension counts its dot even when it is empty: a stem of 1 byte plus 1 + 0 gives
    // 2, the length of "a.".
    size_t n = stem->len() + (ext.is_some() ? 1 + ext->len() : 0);
    if (!has_name || n != want.back().name.size()) fuzz::fail("stem + extension", s, "", want.back().name);
  }
}

void check_pair(const std::string& a, const std::string& b) {
  const Comps ca = reference(a), cb = reference(b);
  PathBuf j = view(a).join(view(b));
  Comps got = forward(j.as_path());
  Comps want;
  // An absolute b replaces a entirely, and an empty a leaves b as it is, leading "." included.
  // Otherwise that "." is dropped, as it no longer starts the path: "a" joined with "./b" gives a,
  // b.
  if (view(b).is_absolute() || a.empty()) {
    want = cb;
  } else {
    want = ca;
    for (const Comp& c : cb)
      if (!(c.kind == Kind::CurDir && &c == &cb[0])) want.push_back(c);
  }
  const std::string in = a + "\" join \"" + b;
  if (got != want) fuzz::fail("join", in, show(got), show(want));

  // starts_with / strip_prefix agree with the component lists.
  const bool prefix = ca.size() >= cb.size() && std::equal(cb.begin(), cb.end(), ca.begin());
  // Prefixes count in whole components: "ab" does not start with "a", but "a//b" starts with
  // "a/b". The size test in prefix comes first because std::equal would otherwise run past the end
  // of ca.
  if (view(a)._starts_with(view(b)) != prefix) fuzz::fail("starts_with", a + "\" \"" + b, "", prefix ? "1" : "0");
  auto rest = view(a)._strip_prefix(view(b));
  if (rest.is_ok() != prefix) fuzz::fail("strip_prefix", a + "\" \"" + b, "", prefix ? "ok" : "err");
  if (rest.is_ok()) {
    Comps rc = forward(rest.value());
    Comps expect(ca.begin() + cb.size(), ca.end());
    if (rc != expect) fuzz::fail("strip_prefix rest", a + "\" \"" + b, show(rc), show(expect));
  }
  // Comparing from the back makes an absolute b match only the whole path: "/a/b" does not end
  // with "/b", since the root would have to equal a.
  const bool suffix = ca.size() >= cb.size() && std::equal(cb.rbegin(), cb.rend(), ca.rbegin());
  if (view(a)._ends_with(view(b)) != suffix) fuzz::fail("ends_with", a + "\" \"" + b, "", suffix ? "1" : "0");

  // Equality and ordering are component-wise.
  const bool eq = ca == cb;
  if ((view(a) == view(b)) != eq) fuzz::fail("==", a + "\" \"" + b, "", eq ? "1" : "0");
  const int c1 = hesk::path::compare(view(a), view(b)), c2 = hesk::path::compare(view(b), view(a));
  // Only the signs matter: zero exactly when the lists are equal, and opposite signs when the
  // arguments are swapped.
  if ((c1 == 0) != eq || (c1 < 0) != (c2 > 0)) fuzz::fail("compare", a + "\" \"" + b, std::to_string(c1), "");
  if (!eq) {
    // Lexicographic over components: kind order, then bytes.
    auto less = [](const Comp& x, const Comp& y) {
      if (x.kind != y.kind) return x.kind < y.kind;
      // std::string compares bytes as unsigned, so bytes from 0x80 up sort after ASCII.
      return x.name < y.name;
    };
    const bool lt = std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(), less);
    if ((c1 < 0) != lt) fuzz::fail("compare order", a + "\" \"" + b, std::to_string(c1), lt ? "<0" : ">0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0], pattern = data[1];
  data += 2;
  size -= 2;
  std::string all;
  if (mode & 1) {
    all.assign(reinterpret_cast<const char*>(data), size);
  } else {
    // Mostly separators and dots, so that the grammar's corners are dense.
    static const char ALPHABET[] = "/./a/.b/../";
    // The sizeof counts the terminating NUL, so subtracting 1 keeps it out of the text; the index
    // runs from 0 to 10.
    for (size_t i = 0; i < size; ++i) all += ALPHABET[data[i] % (sizeof ALPHABET - 1)];
  }
  // Raw text splits at its first NUL. Otherwise the upper seven bits of mode choose a position
  // from 0 to the full length, so either side can be empty: mode 0x0A over 3 characters gives 5 %
  // 4 = 1.
  const size_t split = all.find('\0') != std::string::npos && (mode & 1) ? all.find('\0') : (mode >> 1) % (all.size() + 1);
  // In raw mode the byte at the split belongs to neither side, so "a", NUL, "b" yields "a" and
  // "b". The other mode keeps every character. The start stays within the length because substr
  // throws beyond it.
  const std::string a = all.substr(0, split), b = all.substr(std::min(split + ((mode & 1) && split < all.size()), all.size()));
  check_one(a, pattern);
  check_one(b, pattern);
  check_pair(a, b);
  return 0;
}
