// Stack walks through _Unwind_Backtrace.
#include <unwind.h>

#include "backtrace/trace.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/traits.h"
#include "keel/panicking.h"

namespace hesk::backtrace_vo::backtrace::libunwind {

usize Frame::ip() const { return tag_ == 0 ? usize(_Unwind_GetIP(ctx_)) : ip_; }
usize Frame::sp() const { return tag_ == 0 ? usize(_Unwind_GetCFA(ctx_)) : sp_; }
usize Frame::symbol_address() const {
  if (tag_ != 0) return sym_;
  return reinterpret_cast<usize>(_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(_Unwind_GetIP(ctx_))));
}

keel::fmt::Result Frame::fmt_debug(keel::fmt::Formatter& f) const {
  const void* ip_ptr = reinterpret_cast<const void*>(ip());
  const void* sym_ptr = reinterpret_cast<const void*>(symbol_address());
  return f.debug_struct("Frame").field("ip", ip_ptr).field("symbol_address", sym_ptr).finish();
}

namespace {

// _URC_FAILURE, which not every target's unwind.h names.
constexpr _Unwind_Reason_Code URC_FAILURE = _Unwind_Reason_Code(9);

struct Walk {
  TraceCallback cb;
  void* context;
};

// Armed while the callback runs: if the callback unwinds, dropping the armed bomb panics
// during cleanup, which cannot unwind, so the process aborts instead of unwinding into the
// unwinder's own frames.
struct Bomb {
  bool enabled = true;
  ~Bomb() {
    if (enabled) keel::panicking::panic_nounwind("cannot panic during the backtrace function");
  }
};

_Unwind_Reason_Code trace_fn(_Unwind_Context* ctx, void* arg) {
  Walk* w = static_cast<Walk*>(arg);
  Frame f = Frame::raw(ctx);
  Bomb bomb;
  bool keep_going = w->cb(w->context, f);
  bomb.enabled = false;
  return keep_going ? _URC_NO_REASON : URC_FAILURE;
}

}  // namespace

void trace(TraceCallback cb, void* context) {
  Walk w{cb, context};
  _Unwind_Backtrace(&trace_fn, &w);
}

}  // namespace hesk::backtrace_vo::backtrace::libunwind
