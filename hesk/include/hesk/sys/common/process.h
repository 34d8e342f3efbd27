// CommandEnv: the environment changes a command carries, in name order, and their capture
// into the environment a child starts with.
#pragma once

#include <utility>

#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "keel/fmt/builders.h"
#include "keel/option.h"

namespace hesk::sys::common::process {

using ffi::OsStr;
using ffi::OsString;
using keel::Option;
using keel::usize;

namespace detail {

// A small ordered map over a sorted vector, keyed by byte order of OS strings.
template <class V>
class EnvMap {
 public:
  using Entry = std::pair<OsString, V>;
  EnvMap() = default;
  EnvMap(EnvMap&&) noexcept = default;
  EnvMap& operator=(EnvMap&&) noexcept = default;

  // Replaces the value of an existing name (the stored name stays) and returns the old one.
  Option<V> insert(OsString key, V value) {
    usize i = lower_bound(key.as_os_str());
    if (i < items_.len() && items_[i].first.as_os_str() == key.as_os_str()) {
      V old = static_cast<V&&>(items_[i].second);
      items_[i].second = static_cast<V&&>(value);
      return Option<V>(static_cast<V&&>(old));
    }
    items_.insert(i, Entry(static_cast<OsString&&>(key), static_cast<V&&>(value)));
    return keel::None;
  }
  Option<V> remove(OsStr key) {
    usize i = lower_bound(key);
    if (i < items_.len() && items_[i].first.as_os_str() == key) return Option<V>(items_.remove(i).second);
    return keel::None;
  }
  const V* get(OsStr key) const {
    usize i = lower_bound(key);
    return i < items_.len() && items_[i].first.as_os_str() == key ? &items_[i].second : nullptr;
  }
  void clear() { items_.clear(); }
  bool is_empty() const { return items_.is_empty(); }
  usize len() const { return items_.len(); }
  const Entry* begin() const { return items_.begin(); }
  const Entry* end() const { return items_.end(); }

 private:
  usize lower_bound(OsStr key) const {
    usize lo = 0, hi = items_.len();
    while (lo < hi) {
      usize mid = lo + (hi - lo) / 2;
      if (items_[mid].first.as_os_str() < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  ::alloc::Vec<Entry> items_;
};

}  // namespace detail

// Name -> value (set) or absent (removed), applied over the parent's environment, or over an
// empty one after clear().
class CommandEnv {
 public:
  using Changes = detail::EnvMap<Option<OsString>>;
  using Vars = detail::EnvMap<OsString>;

  CommandEnv() = default;
  CommandEnv(CommandEnv&&) noexcept = default;
  CommandEnv& operator=(CommandEnv&&) noexcept = default;

  void set(OsStr key, OsStr value) {
    maybe_saw_path(key);
    vars_.insert(OsString::from(key), Option<OsString>(OsString::from(value)));
  }
  void remove(OsStr key) {
    maybe_saw_path(key);
    if (clear_) (void)vars_.remove(key);
    else vars_.insert(OsString::from(key), Option<OsString>());
  }
  void clear() {
    clear_ = true;
    vars_.clear();
  }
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
