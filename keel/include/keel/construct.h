// std::construct_at, std::destroy_at and std::launder without the rest of <memory>, which
// costs every program that includes the library a quarter of a second of compile time: the
// C++ library's own small header where there is one.
#pragma once

#if __has_include(<bits/stl_construct.h>)
#include <bits/stl_construct.h>
#include <new>
#else
#include <memory>
#endif
