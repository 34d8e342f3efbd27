// The entry point of the Itanium C++ demangler, and the arena its trees live in.
#include "demangle/itanium.h"

#include <stdlib.h>

#include "demangle/src/itanium/ast.h"

namespace demangle::itanium {

namespace detail {

// Blocks grow with the parse; one name of n bytes needs O(n) nodes.
constexpr usize FIRST_BLOCK = 4096;
constexpr usize ALIGN = alignof(Node);

struct Arena::Block {
  Block* next;
  usize used;
  usize cap;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

Arena::~Arena() {
  while (head_) {
    Block* next = head_->next;
    ::free(head_);
    head_ = next;
  }
}

void* Arena::alloc(usize n) {
  n = (n + ALIGN - 1) & ~(ALIGN - 1);
  if (!head_ || head_->cap - head_->used < n) {
    usize cap = head_ ? head_->cap * 2 : FIRST_BLOCK;
    if (cap < n) cap = n;
    auto* b = static_cast<Block*>(::malloc(sizeof(Block) + cap));
    if (!b) return nullptr;
    b->next = head_;
    b->used = 0;
    b->cap = cap;
    head_ = b;
  }
  void* p = head_->data() + head_->used;
  head_->used += n;
  __builtin_memset(p, 0, n);
  return p;
}

}  // namespace detail

namespace {

keel::Option<keel::fmt::Result> write_parsed(detail::Arena& arena, detail::Node* root, keel::fmt::Sink out) {
  if (!root) return keel::None;
  // Measured first, so that a name too large or too costly to print is left as it is instead
  // of being cut off.
  if (!detail::print(arena, root, nullptr, MAX_SIZE, 1, nullptr)) return keel::None;
  if (!detail::print(arena, root, &out, MAX_SIZE, 2, nullptr)) return keel::Option<keel::fmt::Result>(keel::fmt::ERR);
  return keel::Option<keel::fmt::Result>(keel::fmt::OK);
}

}  // namespace

keel::Option<keel::fmt::Result> write_demangled(keel::fmt::Sink out, keel::Str name) {
  detail::Arena arena;
  return write_parsed(arena, detail::parse(arena, name), out);
}

keel::Option<keel::fmt::Result> write_demangled_type(keel::fmt::Sink out, keel::Str type) {
  detail::Arena arena;
  return write_parsed(arena, detail::parse_type(arena, type), out);
}

}  // namespace demangle::itanium
