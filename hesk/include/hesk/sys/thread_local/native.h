// The storage shapes of per-thread variables that have a lifecycle: eager (constant initial
// value, needs a destructor) and lazy (initial value computed at first use). Both are
// constant-initialised and trivially destructible, so they sit directly in the TLS block;
// their destructors are registered at first access.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "hesk/sys/thread_local/destructors.h"
#include "keel/option.h"

namespace hesk::sys::thread_local_::native {

using keel::u8;

inline constexpr u8 INITIAL = 0;
inline constexpr u8 ALIVE = 1;
inline constexpr u8 DESTROYED = 2;

namespace eager {

// The value, then a one-byte state. The value is built from its constant initialiser when
// the state leaves INITIAL, together with the registration of its destructor.
template <class T>
struct Storage {
  alignas(T) unsigned char value[sizeof(T)];
  u8 state;

  constexpr Storage() : value{}, state(INITIAL) {}
  // The initialiser is only run at first access.
  template <class Init>
  constexpr explicit Storage(Init) : value{}, state(INITIAL) {}

  T* ptr() { return std::launder(reinterpret_cast<T*>(value)); }

  // The value's address, or null once it has been destroyed in this thread.
  template <class Init>
  T* get(Init init) {
    if (HESK_LIKELY(state == ALIVE)) return ptr();
    if (state == DESTROYED) return nullptr;
    return initialize(init);
  }

  template <class Init>
  HESK_NOINLINE T* initialize(Init init) {
    std::construct_at(ptr(), init());
    destructors::linux_like::register_(this, &destroy);
    state = ALIVE;
    return ptr();
  }

  // Marks the storage destroyed first, so that any access from the value's own destructor,
  // or later in this thread, fails.
  static void destroy(void* p) {
    Storage* s = static_cast<Storage*>(p);
    s->state = DESTROYED;
    s->ptr()->~T();
  }
};

}  // namespace eager

namespace lazy {

// One tagged variant: INITIAL (no value), ALIVE (the value), DESTROYED. A type without a
// destructor never registers one and never reaches DESTROYED.
template <class T>
struct Storage {
  static constexpr bool NEEDS_DROP = !std::is_trivially_destructible_v<T>;

  u8 state;
  alignas(T) unsigned char value[sizeof(T)];

  constexpr Storage() : state(INITIAL), value{} {}

  T* ptr() { return std::launder(reinterpret_cast<T*>(value)); }

  // The value's address, or null once destroyed. `init` (taken out of it) supplies the first
  // value if given, else `make()`.
  template <class Make>
  T* get_or_init(keel::Option<T>* init, Make make) {
    if (HESK_LIKELY(state == ALIVE)) return ptr();
    if (state == DESTROYED) return nullptr;
    return initialize(init, make);
  }

  template <class Make>
  HESK_NOINLINE T* initialize(keel::Option<T>* init, Make make) {
    T fresh = (init && init->is_some()) ? std::move(*init->take()) : make();
    // The initialiser may itself have touched the variable and initialised it: keep the new
    // value, drop the inner one, and register the destructor only once.
    u8 old = state;
    if (old == ALIVE) {
      T inner = std::move(*ptr());
      std::destroy_at(ptr());
      std::construct_at(ptr(), std::move(fresh));
      return ptr();
    }
    std::construct_at(ptr(), std::move(fresh));
    state = ALIVE;
    if constexpr (NEEDS_DROP) {
      if (old == INITIAL) destructors::linux_like::register_(this, &destroy);
    }
    return ptr();
  }

  static void destroy(void* p) {
    Storage* s = static_cast<Storage*>(p);
    u8 old = s->state;
    s->state = DESTROYED;
    if (old == ALIVE) s->ptr()->~T();
  }
};

}  // namespace lazy

}  // namespace hesk::sys::thread_local_::native
