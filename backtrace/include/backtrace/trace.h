// Stack walking with the platform unwinder: frames as the walk sees them, and clones of them.
#pragma once

#include <type_traits>

#include "keel/base.h"
#include "keel/fmt/rt.h"

struct _Unwind_Context;

namespace hesk::backtrace_vo::backtrace::libunwind {

using keel::usize;

// A frame of a walk. Raw frames hold the unwinder's context and are valid only inside the
// walk's callback; clones hold the three addresses.
class HESK_EXPORT Frame {
 public:
  static Frame raw(_Unwind_Context* ctx) { return Frame(ctx); }
  static Frame cloned(usize ip, usize sp, usize symbol_address) { return Frame(ip, sp, symbol_address); }

  usize ip() const;
  usize sp() const;
  usize symbol_address() const;
  Frame clone() const { return cloned(ip(), sp(), symbol_address()); }
  bool is_raw() const { return tag_ == 0; }

  // Frame { ip: 0x.., symbol_address: 0x.. }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  explicit Frame(_Unwind_Context* c) : tag_(0), ctx_(c), sp_(0), sym_(0) {}
  Frame(usize ip, usize sp, usize sym) : tag_(1), ip_(ip), sp_(sp), sym_(sym) {}
  usize tag_;
  union {
    _Unwind_Context* ctx_;
    usize ip_;
  };
  usize sp_;
  usize sym_;
};

using TraceCallback = bool (*)(void* context, const Frame& frame);

// Walks the calling thread's stack, innermost frame first, until the callback returns false.
// A panic inside the callback aborts the process: no unwind escapes into the unwinder.
HESK_EXPORT HESK_NOINLINE void trace(TraceCallback cb, void* context);

template <class F>
HESK_ALWAYS_INLINE void trace(F&& f) {
  using Fn = std::remove_reference_t<F>;
  trace([](void* c, const Frame& fr) -> bool { return (*static_cast<Fn*>(c))(fr); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace hesk::backtrace_vo::backtrace::libunwind
