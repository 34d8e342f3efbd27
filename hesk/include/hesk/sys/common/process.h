// CommandEnv: the environment changes a command carries, in name order, and their capture
// into the environment a child starts with.
#pragma once

#include <compare>
#include <utility>

#include "alloc/collections/btree/map.h"
#include "hesk/ffi/os_str.h"
#include "keel/fmt/builders.h"
#include "keel/option.h"

namespace hesk::sys::common::process {

using ffi::OsStr;
using ffi::OsString;
using keel::Option;
using keel::usize;

// The order of environment names: bytewise, between owned and borrowed forms alike.
struct OsStrOrder {
  std::strong_ordering operator()(OsStr a, OsStr b) const { return compare(a, b) <=> 0; }
};

// Name -> value (set) or absent (removed), applied over the parent's environment, or over an
// empty one after clear().
class CommandEnv {
 public:
  using Changes = ::alloc::collections::btree::BTreeMap<OsString, Option<OsString>, OsStrOrder>;
  using Vars = ::alloc::collections::btree::BTreeMap<OsString, OsString, OsStrOrder>;

  CommandEnv() = default;
  CommandEnv(CommandEnv&&) noexcept = default;
  CommandEnv& operator=(CommandEnv&&) noexcept = default;

  HESK_EXPORT void set(OsStr key, OsStr value);
  HESK_EXPORT void remove(OsStr key);
  HESK_EXPORT void clear();
  bool does_clear() const { return clear_; }
  // PATH was set or removed, or everything was cleared: a PATH search must see the child's.
  bool have_changed_path() const { return saw_path_ || clear_; }
  bool is_unchanged() const { return !clear_ && vars_.is_empty(); }
  const Changes& changes() const { return vars_; }

  // The child's whole environment: absent when it simply inherits the parent's.
  HESK_EXPORT Option<Vars> capture_if_changed() const;
  HESK_EXPORT Vars capture() const;

  // CommandEnv { clear: false, vars: {"A": Some("1"), "B": None} }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  void maybe_saw_path(OsStr key) {
    if (!saw_path_ && key == OsStr("PATH")) saw_path_ = true;
  }
  bool clear_ = false;
  bool saw_path_ = false;
  Changes vars_;
};

}  // namespace hesk::sys::common::process
