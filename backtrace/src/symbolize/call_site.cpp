// The call site of a checking operator (`*` and `->` of Option), which takes no location
// argument: found from return addresses through the debug information of the calling object.
#include <stdlib.h>
#include <string.h>

#include "backtrace/symbolize.h"
#include "hesk/panic_report.h"
#include "keel/option.h"
#include "keel/panic/operator_site.h"

namespace hesk::backtrace_vo::symbolize {

namespace {

using keel::Bytes;
using keel::Str;
using keel::u32;
using keel::panic::Location;

// File names handed out in locations stay valid for the life of the process (a location may
// be kept after the report): each distinct name is copied once and never freed. Guarded by
// the backtrace lock.
struct InternedName {
  InternedName* next;
  usize len;
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};
InternedName* INTERNED = nullptr;

keel::Option<Str> intern(Bytes name) {
  for (InternedName* n = INTERNED; n != nullptr; n = n->next)
    if (n->len == name.len && memcmp(n->text(), name.ptr, name.len) == 0) return Str(n->text(), n->len);
  auto* n = static_cast<InternedName*>(malloc(sizeof(InternedName) + name.len));
  if (n == nullptr) return keel::None;
  n->next = INTERNED;
  n->len = name.len;
  if (name.len) memcpy(n + 1, name.ptr, name.len);
  INTERNED = n;
  return Str(n->text(), n->len);
}

// The last path component, so that a name from the debug information (directory joined to a
// file entry) compares with the compiler's spelling of the same header.
Bytes base_name(Bytes path) {
  usize i = path.len;
  while (i > 0 && path.ptr[i - 1] != '/') --i;
  return path.from(i);
}

struct Level {
  Bytes file;
  u32 line;
  u32 column;
};

bool same_file(Bytes file, const Location& here) {
  Bytes ours = base_name(here.file.as_bytes());
  Bytes theirs = base_name(file);
  return theirs.len != 0 && theirs.len == ours.len && memcmp(theirs.ptr, ours.ptr, ours.len) == 0;
}

// What the inlined chain at a return address says (levels innermost first): whether the
// innermost level lies in the operator's file, that level, and the first level outside that
// file (the operator's caller). The symbol's bytes are only valid during the lookup, so the
// file names are interned there.
struct Chain {
  bool starts_in_operator = false;
  keel::Option<Level> innermost;
  keel::Option<Level> outside;
};

keel::Option<Level> level_of(const Symbol& s) {
  if (!s.filename || s.filename->len == 0 || !s.lineno) return keel::None;
  keel::Option<Str> name = intern(*s.filename);
  if (!name) return keel::None;
  return Level{name->as_bytes(), *s.lineno, s.colno.unwrap_or(0)};
}

Chain chain_at(usize return_address, const Location& here) {
  Chain c;
  bool first = true;
  resolve(return_address, [&](const Symbol& s) {
    if (s.kind != Symbol::Kind::Frame) return;
    bool in_operator_file = same_file(s.filename ? *s.filename : Bytes(), here);
    if (first) {
      first = false;
      c.starts_in_operator = in_operator_file;
      c.innermost = level_of(s);
    }
    if (!in_operator_file && !c.outside) c.outside = level_of(s);
  });
  return c;
}

Location located(const Level& level) {
  return Location(Str(reinterpret_cast<const char*>(level.file.ptr), level.file.len), level.line, level.column);
}

// The backtrace lock for the lookups, released also when a check inside them panics. Not
// taken (and the lookup skipped) when this thread holds it already: the failing check is then
// part of a report or a symbolisation in progress.
struct LookupLock {
  bool taken = sys::backtrace::lock_unless_held();
  ~LookupLock() {
    if (taken) sys::backtrace::unlock_taken();
  }
};

// `own_return` lies in the operator's code. When the operator was inlined, the chain there
// goes from the operator (in its own file) out to the function it was inlined into, at the
// operator's call site. When it was not, or when only its cold part was split off into a
// function of its own, the chain stays in the operator's file, and `operator_return` (the
// return address of that function) lies at the call; that call may again be attributed to an
// inlined level of the operator first.
keel::Option<Location> call_site(usize own_return, usize operator_return, const Location& here) {
  LookupLock lock;
  if (!lock.taken) return keel::None;
  Chain inner = chain_at(own_return, here);
  if (!inner.starts_in_operator) return keel::None;
  if (inner.outside) return located(*inner.outside);
  if (operator_return == 0) return keel::None;
  Chain outer = chain_at(operator_return, here);
  if (outer.outside) return located(*outer.outside);
  if (outer.innermost) return located(*outer.innermost);
  return keel::None;
}

}  // namespace

}  // namespace hesk::backtrace_vo::symbolize

namespace keel::panic::detail {

Location operator_call_site(const void* own_return, const void* operator_return, const Location& here) {
  keel::Option<Location> site = ::hesk::backtrace_vo::symbolize::call_site(
      reinterpret_cast<usize>(own_return), reinterpret_cast<usize>(operator_return), here);
  return site ? *site : here;
}

}  // namespace keel::panic::detail
