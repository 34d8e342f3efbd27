// The personality routine of the library's own frames. Until the unwinding runtime exists it
// lets every exception pass without running cleanups.
#include <unwind.h>

#include "keel/base.h"

extern "C" HESK_HIDDEN _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                                 _Unwind_Exception*, _Unwind_Context*) {
  return _URC_CONTINUE_UNWIND;
}
