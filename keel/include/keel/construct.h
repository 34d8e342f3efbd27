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

#include <type_traits>

namespace keel {

// Whether destroying a `T` cannot throw, read from its destructor's noexcept.
// Stands in for std::is_nothrow_destructible_v on the types the containers hold (objects, not
// references or arrays): the C++ library's trait first rules out void, functions and arrays of
// unknown bound through a chain of helper instances for every type it meets, a measurable part
// of the compile time of every program that includes the prelude.
template <class T>
inline constexpr bool NOTHROW_DROP = noexcept(std::declval<T&>().~T());

}  // namespace keel
