// Raw descriptors and the conversions between them and the descriptor-owning types.
#pragma once

#include <concepts>

#include "keel/base.h"

namespace hesk::os::fd {

// A C file descriptor. -1 is never the content of a descriptor type: it stands for "absent".
using RawFd = keel::i32;

// Types that expose their descriptor without giving it up.
template <class T>
concept AsRawFd = requires(const T& t) {
  { t.as_raw_fd() } -> std::same_as<RawFd>;
};
// Types that take ownership of a raw descriptor without a system call; -1 is an assertion
// failure.
template <class T>
concept FromRawFd = requires(RawFd fd) {
  { T::from_raw_fd(fd) } -> std::same_as<T>;
};
// Types that give up ownership of their descriptor.
template <class T>
concept IntoRawFd = requires(T&& t) {
  { static_cast<T&&>(t).into_raw_fd() } -> std::same_as<RawFd>;
};

}  // namespace hesk::os::fd
