// A Debug value made from a rendering function, for builder fields whose form is computed.
#pragma once

#include "keel/fmt/builders.h"

namespace hesk::detail {

template <class F>
struct DebugWith {
  F render;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return render(f); }
};
template <class F>
DebugWith<F> debug_with(F render) {
  return DebugWith<F>{render};
}

}  // namespace hesk::detail
