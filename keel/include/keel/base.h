// Basic integer names, attributes and export markers shared by every layer.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "hesk's headers need C++20 or later: compile with -std=c++20 (or -std=gnu++20)"
#endif

#include <stddef.h>
#include <stdint.h>

// GNU dialects predefine `unix` as 1, which would break the hesk::sys::pal::unix namespace.
#ifdef unix
#undef unix
#endif

namespace keel {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using usize = size_t;
using isize = ptrdiff_t;
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The value of a function that returns nothing, where a type is needed (Result<Unit, E>).
struct Unit {
  constexpr bool operator==(const Unit&) const = default;
};

}  // namespace keel

// Names of the exported interface; everything else is hidden (the library builds with
// -fvisibility=hidden).
#define HESK_EXPORT __attribute__((visibility("default")))
#define HESK_HIDDEN __attribute__((visibility("hidden")))
// Rarely taken paths: kept out of line so that the fast path at the call site stays small.
#define HESK_COLD __attribute__((cold, noinline))
#define HESK_NOINLINE __attribute__((noinline))
// Never inlined and never analysed across the call (g++'s noipa; clang has noinline only).
#if __has_attribute(noipa)
#define HESK_NOIPA __attribute__((noinline, noipa))
#else
#define HESK_NOIPA __attribute__((noinline))
#endif
#define HESK_ALWAYS_INLINE inline __attribute__((always_inline))
// Owners and views: clang checks these (-Wdangling, -Wdangling-gsl, on by default), so that a
// view of a temporary owner is diagnosed where it is stored, while the temporary used within
// its own full expression stays fine. HESK_OWNER marks a type that owns what its views point
// into, HESK_VIEW a type that points into an owner, and HESK_LIFETIMEBOUND (after a member's
// qualifiers, or on a parameter) a result that lives no longer than the object or argument.
// Other compilers ignore them.
#if defined(__clang__)
#define HESK_OWNER [[gsl::Owner]]
#define HESK_VIEW [[gsl::Pointer]]
#define HESK_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define HESK_OWNER
#define HESK_VIEW
#define HESK_LIFETIMEBOUND
#endif
#define HESK_LIKELY(x) __builtin_expect(!!(x), 1)
#define HESK_UNLIKELY(x) __builtin_expect(!!(x), 0)
