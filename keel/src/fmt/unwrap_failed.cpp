// The result-unwrap failure: "<message>: <error in Debug form>".
#include "keel/fmt/traits.h"
#include "keel/panicking.h"

namespace keel::result {

void unwrap_failed(Str msg, fmt::DebugValue error, const panic::Location& loc) {
  Str pieces[2] = {"", ": "};
  fmt::FormatArg args[2] = {fmt::FormatArg::from_value(&msg, &fmt::erased_fmt<fmt::Display, Str>),
                            fmt::FormatArg::from_value(error.value, error.fmt)};
  panicking::panic_fmt(fmt::Arguments{pieces, 2, args, 2, nullptr, 0}, loc);
}

}  // namespace keel::result
