// The formatting traits (Display, Debug, LowerHex, UpperHex, Octal, Binary, LowerExp,
// UpperExp, Pointer), their implementations for the built-in types, and type erasure into
// the (value pointer, formatting function) pairs that the format records hold.
//
// A type gains a trait in one of two ways:
//   - a specialisation:  template <> struct keel::fmt::Display<Point> {
//                          static keel::fmt::Result fmt(const Point& p, keel::fmt::Formatter& f);
//                        };
//   - a const member function, picked up by the primary template:
//       keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;   (Display)
//       fmt_debug, fmt_lower_hex, fmt_upper_hex, fmt_octal, fmt_binary, fmt_lower_exp,
//       fmt_upper_exp, fmt_pointer                                      (the others)
#pragma once

#include <concepts>
#include <type_traits>

#include "keel/fmt/float.h"
#include "keel/fmt/num.h"
#include "keel/fmt/rt.h"
#include "keel/panic/location.h"

namespace keel::fmt {

template <class T> struct Display {};
template <class T> struct Debug {};
template <class T> struct LowerHex {};
template <class T> struct UpperHex {};
template <class T> struct Octal {};
template <class T> struct Binary {};
template <class T> struct LowerExp {};
template <class T> struct UpperExp {};
template <class T> struct Pointer {};

// True when Trait<T> has `static Result fmt(const T&, Formatter&)`.
template <template <class> class Trait, class T>
concept Implements = requires(const T& v, Formatter& f) {
  { Trait<T>::fmt(v, f) } -> std::same_as<Result>;
};

#define HESK_FMT_TRAIT_FROM_MEMBER(Trait, member)                                  \
  template <class T>                                                               \
    requires requires(const T& v, Formatter& f) {                                  \
      { v.member(f) } -> std::same_as<Result>;                                     \
    }                                                                              \
  struct Trait<T> {                                                                \
    static Result fmt(const T& v, Formatter& f) { return v.member(f); }            \
  };
HESK_FMT_TRAIT_FROM_MEMBER(Display, fmt_display)
HESK_FMT_TRAIT_FROM_MEMBER(Debug, fmt_debug)
HESK_FMT_TRAIT_FROM_MEMBER(LowerHex, fmt_lower_hex)
HESK_FMT_TRAIT_FROM_MEMBER(UpperHex, fmt_upper_hex)
HESK_FMT_TRAIT_FROM_MEMBER(Octal, fmt_octal)
HESK_FMT_TRAIT_FROM_MEMBER(Binary, fmt_binary)
HESK_FMT_TRAIT_FROM_MEMBER(LowerExp, fmt_lower_exp)
HESK_FMT_TRAIT_FROM_MEMBER(UpperExp, fmt_upper_exp)
HESK_FMT_TRAIT_FROM_MEMBER(Pointer, fmt_pointer)
#undef HESK_FMT_TRAIT_FROM_MEMBER

// The formatting function of Trait for T, as stored in a FormatArg or DebugValue.
template <template <class> class Trait, class T>
Result erased_fmt(const void* value, Formatter* f) {
  return Trait<T>::fmt(*static_cast<const T*>(value), *f);
}

// The function stored for Trait and T: Trait<T>::ERASED when an implementation provides an
// out-of-line function over the value pointer (saving a forwarding call), else erased_fmt.
template <template <class> class Trait, class T>
constexpr FormatFn erased_fn() {
  if constexpr (requires { Trait<T>::ERASED; }) return Trait<T>::ERASED;
  else return &erased_fmt<Trait, T>;
}

template <class T>
DebugValue debug_value(const T& v) {
  static_assert(Implements<Debug, T>,
                "this type has no keel::fmt::Debug: specialise keel::fmt::Debug<T> or give it a "
                "member `keel::fmt::Result fmt_debug(keel::fmt::Formatter&) const`");
  return DebugValue{__builtin_addressof(v), erased_fn<Debug, T>()};
}

// Renderers of the basic types.
HESK_EXPORT Result display_char(u32 c, Formatter& f);
HESK_EXPORT Result debug_char(u32 c, Formatter& f);
HESK_EXPORT Result debug_str(Str s, Formatter& f);
inline Result display_bool(bool b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }

namespace detail {

template <class T>
inline constexpr bool IS_CHAR_TYPE = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                     std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                     std::is_same_v<T, char32_t>;

// The integer types: every standard and 128-bit integer except bool and the character types.
template <class T>
concept Integer = (std::is_integral_v<T> && !std::is_same_v<T, bool> && !IS_CHAR_TYPE<T>) ||
                  std::is_same_v<T, i128> || std::is_same_v<T, u128>;

template <Integer T>
inline constexpr bool IS_SIGNED = T(-1) < T(0);

// The magnitude of v as an unsigned value of 64 or 128 bits; the most negative value of each
// type has a magnitude one above its maximum, which the two's-complement negation gives.
template <Integer T>
constexpr auto magnitude(T v) {
  if constexpr (sizeof(T) == 16) {
    return IS_SIGNED<T> && v < 0 ? u128(0) - u128(v) : u128(v);
  } else if constexpr (IS_SIGNED<T>) {
    return v < 0 ? u64(0) - u64(i64(v)) : u64(v);
  } else {
    return u64(v);
  }
}

// The bit pattern of v in its own width, zero-extended.
template <Integer T>
constexpr auto bit_pattern(T v) {
  if constexpr (sizeof(T) == 16) return u128(v);
  else if constexpr (sizeof(T) == 8) return u64(v);
  else if constexpr (sizeof(T) == 4) return u64(u32(v));
  else if constexpr (sizeof(T) == 2) return u64(u16(v));
  else return u64(u8(v));
}

template <Integer T>
Result fmt_radix(T v, num::Radix r, Formatter& f) {
  if constexpr (sizeof(T) == 16) return num::fmt_radix_u128(bit_pattern(v), r, f);
  else return num::fmt_radix_u64(bit_pattern(v), r, f);
}

}  // namespace detail

namespace detail {
template <Integer T>
constexpr FormatFn display_fn() {
  constexpr bool S = IS_SIGNED<T>;
  if constexpr (sizeof(T) == 1) return S ? &num::display_i8 : &num::display_u8;
  else if constexpr (sizeof(T) == 2) return S ? &num::display_i16 : &num::display_u16;
  else if constexpr (sizeof(T) == 4) return S ? &num::display_i32 : &num::display_u32;
  else if constexpr (sizeof(T) == 8) return S ? &num::display_i64 : &num::display_u64;
  else return S ? &num::display_i128 : &num::display_u128;
}
}  // namespace detail

template <detail::Integer T>
struct Display<T> {
  static constexpr FormatFn ERASED = detail::display_fn<T>();
  static Result fmt(const T& v, Formatter& f) {
    if constexpr (sizeof(T) == 16) return num::fmt_u128(detail::magnitude(v), !(v < 0), f);
    else return num::fmt_u64(detail::magnitude(v), !(v < 0), f);
  }
};
template <detail::Integer T>
struct LowerHex<T> {
  static Result fmt(const T& v, Formatter& f) { return detail::fmt_radix(v, num::Radix::LowerHex, f); }
};
template <detail::Integer T>
struct UpperHex<T> {
  static Result fmt(const T& v, Formatter& f) { return detail::fmt_radix(v, num::Radix::UpperHex, f); }
};
template <detail::Integer T>
struct Octal<T> {
  static Result fmt(const T& v, Formatter& f) { return detail::fmt_radix(v, num::Radix::Octal, f); }
};
template <detail::Integer T>
struct Binary<T> {
  static Result fmt(const T& v, Formatter& f) { return detail::fmt_radix(v, num::Radix::Binary, f); }
};
template <detail::Integer T>
struct LowerExp<T> {
  static Result fmt(const T& v, Formatter& f) {
    if constexpr (sizeof(T) == 16) return num::exp_u128(detail::magnitude(v), !(v < 0), false, f);
    else return num::exp_u64(detail::magnitude(v), !(v < 0), false, f);
  }
};
template <detail::Integer T>
struct UpperExp<T> {
  static Result fmt(const T& v, Formatter& f) {
    if constexpr (sizeof(T) == 16) return num::exp_u128(detail::magnitude(v), !(v < 0), true, f);
    else return num::exp_u64(detail::magnitude(v), !(v < 0), true, f);
  }
};
// Debug of an integer: lower-case hex under {:x?}, upper-case under {:X?} (lower wins when
// both are set), else decimal.
template <detail::Integer T>
struct Debug<T> {
  static Result fmt(const T& v, Formatter& f) {
    if (f.debug_lower_hex()) return LowerHex<T>::fmt(v, f);
    if (f.debug_upper_hex()) return UpperHex<T>::fmt(v, f);
    return Display<T>::fmt(v, f);
  }
};

// Floating point: the float renderers (keel/fmt/float.h).
#define HESK_FMT_FLOAT_TRAIT(Trait, T, fn) \
  template <>                             \
  struct Trait<T> {                       \
    static Result fmt(T v, Formatter& f) { return fn(v, f); } \
  };
HESK_FMT_FLOAT_TRAIT(Display, double, float_display_f64)
HESK_FMT_FLOAT_TRAIT(Display, float, float_display_f32)
HESK_FMT_FLOAT_TRAIT(Debug, double, float_debug_f64)
HESK_FMT_FLOAT_TRAIT(Debug, float, float_debug_f32)
HESK_FMT_FLOAT_TRAIT(LowerExp, double, float_lower_exp_f64)
HESK_FMT_FLOAT_TRAIT(LowerExp, float, float_lower_exp_f32)
HESK_FMT_FLOAT_TRAIT(UpperExp, double, float_upper_exp_f64)
HESK_FMT_FLOAT_TRAIT(UpperExp, float, float_upper_exp_f32)
#undef HESK_FMT_FLOAT_TRAIT

template <>
struct Display<bool> {
  static Result fmt(bool v, Formatter& f) { return display_bool(v, f); }
};
template <>
struct Debug<bool> {
  static Result fmt(bool v, Formatter& f) { return display_bool(v, f); }
};

// Characters: char32_t holds a Unicode scalar value; a plain char is taken as the scalar of
// its unsigned byte value (ASCII in practice).
template <>
struct Display<char32_t> {
  static Result fmt(char32_t c, Formatter& f) { return display_char(u32(c), f); }
};
template <>
struct Debug<char32_t> {
  static Result fmt(char32_t c, Formatter& f) { return debug_char(u32(c), f); }
};
template <>
struct Display<char> {
  static Result fmt(char c, Formatter& f) { return display_char(u8(c), f); }
};
template <>
struct Debug<char> {
  static Result fmt(char c, Formatter& f) { return debug_char(u8(c), f); }
};

// Strings: Str, NUL-terminated C strings and character arrays (literals), which end at their
// first NUL.
template <>
struct Display<Str> {
  static Result fmt(Str s, Formatter& f) { return f.pad(s); }
};
template <>
struct Debug<Str> {
  static Result fmt(Str s, Formatter& f) { return debug_str(s, f); }
};
template <>
struct Display<const char*> {
  static Result fmt(const char* s, Formatter& f) { return f.pad(Str::from_cstr(s)); }
};
template <>
struct Debug<const char*> {
  static Result fmt(const char* s, Formatter& f) { return debug_str(Str::from_cstr(s), f); }
};
template <>
struct Display<char*> : Display<const char*> {};

// Standard strings and views of char (std::string, std::string_view, and any type with
// their traits_type): the same forms as Str; bytes that are not UTF-8 show as U+FFFD under
// Display and as \xHH under Debug.
HESK_EXPORT Result display_text_bytes(Bytes bytes, Formatter& f);
HESK_EXPORT Result debug_text_bytes(Bytes bytes, Formatter& f);
namespace detail {
template <class T>
concept StdText = requires(const T& s) {
  typename T::traits_type;
  { s.data() } -> std::convertible_to<const char*>;
  { s.size() } -> std::convertible_to<usize>;
} && std::is_same_v<typename T::value_type, char>;
template <class T>
Bytes text_bytes(const T& s) {
  return Bytes(reinterpret_cast<const u8*>(s.data()), s.size());
}
}  // namespace detail
template <detail::StdText T>
struct Display<T> {
  static Result fmt(const T& s, Formatter& f) { return display_text_bytes(detail::text_bytes(s), f); }
};
template <detail::StdText T>
struct Debug<T> {
  static Result fmt(const T& s, Formatter& f) { return debug_text_bytes(detail::text_bytes(s), f); }
};
template <>
struct Debug<char*> : Debug<const char*> {};

namespace detail {
template <usize N>
constexpr Str array_str(const char (&s)[N]) {
  usize n = 0;
  while (n < N && s[n] != '\0') ++n;
  return Str(s, n);
}
}  // namespace detail
template <usize N>
struct Display<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return f.pad(detail::array_str(s)); }
};
template <usize N>
struct Debug<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return debug_str(detail::array_str(s), f); }
};

// Raw pointers: Debug and Pointer show the address ({:p}); char pointers are strings under
// Display and Debug and addresses under Pointer.
template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char>)
struct Debug<T*> {
  static Result fmt(const T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
struct Pointer<T*> {
  static Result fmt(const T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};

template <>
struct Debug<Unit> {
  static Result fmt(Unit, Formatter& f) { return f.pad("()"); }
};

}  // namespace keel::fmt

namespace keel::panicking {
[[noreturn]] HESK_EXPORT void panic(Str msg, const ::keel::panic::Location& loc);
}
namespace keel::panic {
HESK_EXPORT fmt::Result fmt_location(const void* location, fmt::Formatter* f);
}
namespace keel::fmt {
// "file:line:col", as panic reports show it.
template <>
struct Display<panic::Location> {
  static Result fmt(const panic::Location& l, Formatter& f) { return panic::fmt_location(&l, &f); }
};
}  // namespace keel::fmt
namespace keel::result {
// Panics with "<msg>: <error in Debug form>" at `loc`.
[[noreturn]] HESK_EXPORT HESK_COLD void unwrap_failed(Str msg, fmt::DebugValue error, const panic::Location& loc);

namespace detail {
template <class E>
[[noreturn]] void unwrap_failed(Str msg, const E& error, const panic::Location& loc) {
  static_assert(fmt::Implements<fmt::Debug, E>,
                "unwrap()/expect() on a keel::Result show the other side in Debug form: that type "
                "needs keel::fmt::Debug");
  result::unwrap_failed(msg, fmt::debug_value(error), loc);
}
template <class E>
[[noreturn]] void access_failed(Str msg, const E& other, const panic::Location& loc) {
  if constexpr (fmt::Implements<fmt::Debug, E>) result::unwrap_failed(msg, fmt::debug_value(other), loc);
  else panicking::panic(msg, loc);
}
}  // namespace detail
}  // namespace keel::result
