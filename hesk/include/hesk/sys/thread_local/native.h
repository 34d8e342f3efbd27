// The storage shapes of per-thread variables that have a lifecycle: eager (constant initial
// value, needs a destructor) and lazy (initial value computed at first use). Both are
// constant-initialised and trivially destructible, so they sit directly in the TLS block;
// their destructors are registered at first access.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "hesk/sys/thread_local/destructors.h"
#include "keel/construct.h"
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

  // The value is built in place (no temporary whose destructor would run here), then its
  // destructor is registered.
  template <class Init>
  HESK_NOINLINE T* initialize(Init init) {
    ::new (static_cast<void*>(value)) T(init());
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

  // The new value is built in place: from the caller's value (one move) or straight from
  // `make()`. While `make()` runs the slot belongs to the value being built, so an access from
  // inside the initialiser (a recursive initialisation) builds its value on the heap; when the
  // outer value is complete it replaces that one, which is dropped. The destructor is
  // registered once.
  template <class Make>
  HESK_NOINLINE T* initialize(keel::Option<T>* init, Make make) {
    if (init && init->is_some()) {
      ::new (static_cast<void*>(value)) T(std::move(**init));
      init->reset();
      return finish();
    }
    for (InProgress* p = IN_PROGRESS; p; p = p->next)
      if (p->storage == this) return p->build_inner(make);
    InProgress pending(this);
    ::new (static_cast<void*>(value)) T(make());
    return finish();
  }

  // An initialisation under way on this thread (a stack of them, innermost first) and the
  // value that a recursive access built meanwhile, dropped when the outer value is complete.
  struct InProgress {
    Storage* storage;
    T* inner;
    InProgress* next;
    explicit InProgress(Storage* s) : storage(s), inner(nullptr), next(IN_PROGRESS) { IN_PROGRESS = this; }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
    ~InProgress() {
      IN_PROGRESS = next;
      drop_inner();
    }
    void drop_inner() {
      if (!inner) return;
      T* p = inner;
      inner = nullptr;
      p->~T();
      ::alloc::alloc::dealloc_one(p);
    }
    template <class Make>
    T* build_inner(Make& make) {
      struct Raw {
        T* p;
        ~Raw() {
          if (p) ::alloc::alloc::dealloc_one(p);
        }
      } raw{::alloc::alloc::alloc_one<T>()};
      ::new (static_cast<void*>(raw.p)) T(make());
      drop_inner();  // a value built by a deeper recursion is replaced too
      inner = raw.p;
      raw.p = nullptr;
      return inner;
    }
  };
  static constinit inline thread_local InProgress* IN_PROGRESS = nullptr;

  T* finish() {
    const u8 old = state;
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
