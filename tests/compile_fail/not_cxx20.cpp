// expect: hesk's headers need C++20 or later
// flags: -std=c++17
#include "hesk/main.h"
