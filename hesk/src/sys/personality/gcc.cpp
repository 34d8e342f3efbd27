// The personality routine: for each frame the unwinder visits, reads the frame's LSDA and says
// whether the frame runs a cleanup, catches, or must stop the unwind. The library's own frames
// are C++ code whose personality symbol is bound here to the same routine, with the two catch
// entries that catch(...) handlers call.
#include <unwind.h>

#include "hesk/src/sys/personality/caught.h"
#include "hesk/sys/personality/dwarf/eh.h"
#include "panic_unwind/internal/raise.h"

namespace {

using namespace hesk::sys::personality::dwarf::eh;
using keel::usize;

// The exception object entering the innermost catch(...) handler of the library on this
// thread; the library's panic boundaries read it at the start of the handler.
constinit thread_local void* CAUGHT_EXCEPTION = nullptr;

// Set when this routine stopped a search phase on this thread; lets the raiser name the
// reason when the unwinder's own return value is unusable (see start_panic).
constinit thread_local bool SEARCH_STOPPED = false;

_Unwind_Reason_Code stop_search() {
  SEARCH_STOPPED = true;
  return _URC_FATAL_PHASE1_ERROR;
}

ParseResult<EHAction> find_frame_action(_Unwind_Context* context) {
  const keel::u8* lsda = static_cast<const keel::u8*>(_Unwind_GetLanguageSpecificData(context));
  if (lsda == nullptr) return keel::Ok(EHAction{EHActionKind::NoAction, 0});
  int ip_before_instr = 0;
  usize ip = _Unwind_GetIPInfo(context, &ip_before_instr);
  // A return address points past the call; step back into the call instruction so that a
  // call at the very end of its range is found in that range.
  if (ip_before_instr == 0) ip -= 1;
  EHContext ctx{ip, usize(_Unwind_GetRegionStart(context)), usize(_Unwind_GetTextRelBase(context)),
                usize(_Unwind_GetDataRelBase(context))};
  return find_eh_action(lsda, ctx);
}

}  // namespace

extern "C" HESK_EXPORT _Unwind_Reason_Code vorn_eh_personality(int version, _Unwind_Action actions,
                                                                _Unwind_Exception_Class exception_class,
                                                                _Unwind_Exception* exception_object,
                                                                _Unwind_Context* context) {
  if (version != 1) return stop_search();
  ParseResult<EHAction> found = find_frame_action(context);
  if (found.is_err()) return stop_search();
  EHAction action = found.value();
  if (actions & _UA_SEARCH_PHASE) {
    switch (action.kind) {
      case EHActionKind::NoAction:
      case EHActionKind::Cleanup: return _URC_CONTINUE_UNWIND;
      case EHActionKind::Catch:
      case EHActionKind::Filter: return _URC_HANDLER_FOUND;
      case EHActionKind::Terminate: return stop_search();
    }
    return stop_search();
  }
  switch (action.kind) {
    case EHActionKind::NoAction: return _URC_CONTINUE_UNWIND;
    case EHActionKind::Filter:
      if (actions & _UA_FORCE_UNWIND) return _URC_CONTINUE_UNWIND;
      break;
    case EHActionKind::Terminate: return _URC_FATAL_PHASE2_ERROR;
    case EHActionKind::Cleanup:
    case EHActionKind::Catch: break;
  }
  _Unwind_SetGR(context, __builtin_eh_return_data_regno(0), _Unwind_Word(reinterpret_cast<usize>(exception_object)));
  _Unwind_SetGR(context, __builtin_eh_return_data_regno(1), 0);
  _Unwind_SetIP(context, action.lpad);
  return _URC_INSTALL_CONTEXT;
}

// The personality symbol that the compiler names in the library's own unwind tables.
extern "C" HESK_HIDDEN _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                                 _Unwind_Exception*, _Unwind_Context*)
    __attribute__((alias("vorn_eh_personality")));

// A catch(...) handler of the library starts with this call; the object needs no adjustment.
// (Both catch entries stay local to the library through the version script.)
extern "C" void* __cxa_begin_catch(void* exception_object) noexcept {
  CAUGHT_EXCEPTION = exception_object;
  return exception_object;
}

// The handler's end. The exception's fate is the boundary's business (it takes the payload
// out and frees the object), so nothing is left to do here.
extern "C" void __cxa_end_catch() noexcept {}

namespace hesk::sys::personality {
void clear_search_stopped() { SEARCH_STOPPED = false; }
bool search_stopped() { return SEARCH_STOPPED; }

void* take_caught_exception() {
  void* e = CAUGHT_EXCEPTION;
  CAUGHT_EXCEPTION = nullptr;
  return e;
}
}  // namespace hesk::sys::personality
