// The program arguments: captured at load time and again at start-up, copied on each request.
#pragma once

#include <utility>

#include "alloc/vec.h"
#include "hesk/ffi/os_str.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/iter.h"

namespace hesk::sys::pal::unix::args {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

// Stores argc/argv (start-up calls it again with what `main` received).
HESK_EXPORT void init(keel::i64 argc, const keel::u8* const* argv);
HESK_EXPORT keel::i64 raw_argc();
HESK_EXPORT const keel::u8* const* raw_argv();

// A consuming sequence of owned OS strings; the elements between the cursors are left.
class Args {
 public:
  explicit Args(::alloc::Vec<ffi::OsString>&& v) : items_(static_cast<::alloc::Vec<ffi::OsString>&&>(v)), front_(0), back_(items_.len()) {}
  Args(Args&&) noexcept = default;
  ~Args() {
    // Elements already taken were moved out; the Vec drops the moved-from shells.
  }

  keel::Option<ffi::OsString> next() {
    if (front_ == back_) return keel::None;
    return static_cast<ffi::OsString&&>(items_[front_++]);
  }
  keel::Option<ffi::OsString> next_back() {
    if (front_ == back_) return keel::None;
    return static_cast<ffi::OsString&&>(items_[--back_]);
  }
  keel::usize len() const { return back_ - front_; }
  // Exact: (remaining, remaining).
  std::pair<keel::usize, keel::Option<keel::usize>> size_hint() const { return {len(), keel::Option<keel::usize>(len())}; }
  // The remaining arguments as a debug list of OS strings.
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
  // The arguments not yet taken, in order.
  keel::Slice<const ffi::OsString> remaining() const {
    return keel::Slice<const ffi::OsString>(items_.data() + front_, back_ - front_);
  }

 private:
  ::alloc::Vec<ffi::OsString> items_;
  keel::usize front_;
  keel::usize back_;
};

// Copies of the saved arguments: stops at the first null entry; nothing when argv is null.
HESK_EXPORT Args args();

}  // namespace hesk::sys::pal::unix::args
