// The float and number-parsing suites' names for the shared rendering helpers.
#pragma once

#include "unit/support/render.h"

namespace test_fmt {
using Opts = hesk_test::Spec;
using hesk_test::render;
using hesk_test::STRING_SINK;
}  // namespace test_fmt
