// The temporaries an operation carries from its start to its read or write.
#pragma once

#include "keel/fmt/rt.h"

namespace hesk::sync::mpmc {

namespace array {
struct ArrayToken {
  void* slot = nullptr;  // null: the channel is disconnected
  keel::usize stamp = 0;
};
}  // namespace array

namespace list {
struct ListToken {
  void* block = nullptr;  // null: the channel is disconnected
  keel::usize offset = 0;
};
}  // namespace list

namespace zero {
// The rendezvous token: the address of the peer's packet (0: disconnected).
struct ZeroToken {
  keel::usize ptr = 0;
  // The number, in hexadecimal under the debug-hex flags, else decimal.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};
static_assert(sizeof(ZeroToken) == sizeof(void*));
}  // namespace zero

struct Token {
  array::ArrayToken array;
  list::ListToken list;
  zero::ZeroToken zero;
};

}  // namespace hesk::sync::mpmc
