// Formatting functions for plain machine words, usable when building Arguments by hand.
#pragma once

#include "keel/fmt/num.h"
