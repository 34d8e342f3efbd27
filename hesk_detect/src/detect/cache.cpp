// detect_and_initialize: the three sources in turn, then the cache words.
#include "hesk_detect/detect/cache.h"

#include <sys/auxv.h>

#include "hesk_detect/detect/os/aarch64.h"
#include "hesk_detect/detect/os/mod.h"

namespace hesk_detect::detect {

namespace {

using cache::FeatureSet;
using os::aarch64::AtHwcap;

// Detects the processor's features and caches them for the feature query. detect_from tries the
// capability words, then the auxiliary-vector file, then the processor-information text, and
// returns an empty set if none can be used. detect_and_initialize spreads the set over three words
// and marks each one, so that even an empty result is not detected again.
constexpr keel::u64 WORD_MASK = cache::INITIALIZED_BIT - 1;

}  // namespace

namespace detail {

FeatureSet detect_from(keel::u64 hwcap, keel::u64 hwcap2, keel::Str auxv_path, keel::Str cpuinfo_path) {
  // getauxval returns 0 for an entry it cannot find, so only two zero words send detection on to
  // the files.
  if (hwcap != 0 || hwcap2 != 0) return AtHwcap::from(os::auxvec::AuxVec{hwcap, hwcap2}).cache();
  if (keel::Option<::alloc::Vec<keel::u8>> auxv = os::read_file(auxv_path)) {
    // A file that was read but does not parse also falls through to the text below.
    if (keel::Option<os::auxvec::AuxVec> words = os::auxvec::parse_auxv(auxv->as_slice()))
      return AtHwcap::from(*words).cache();
  }
  keel::Option<::alloc::Vec<keel::u8>> text = os::read_file(cpuinfo_path);
  if (text.is_none()) return 0;
  auto utf8 = ::alloc::String::from_utf8(static_cast<::alloc::Vec<keel::u8>&&>(*text));
  if (utf8.is_err()) return 0;
  return AtHwcap::from(os::cpuinfo::CpuInfo(static_cast<::alloc::String&&>(utf8.value()))).cache();
}

}  // namespace detail

namespace cache {

constinit keel::u64 CACHE[3] = {0, 0, 0};

FeatureSet detect_and_initialize() {
#if defined(__aarch64__)
  FeatureSet set = detail::detect_from(getauxval(AT_HWCAP), getauxval(AT_HWCAP2), "/proc/self/auxv", "/proc/cpuinfo");
#else
  // The capability words of other targets carry other meanings; no AArch64 feature is present.
  FeatureSet set = 0;
#endif
  __atomic_store_n(&CACHE[0], (keel::u64(set) & WORD_MASK) | INITIALIZED_BIT, __ATOMIC_RELAXED);
  // Set bit 63 lands in bit 0 of this word, so bit 70 sits at bit 7, just where test looks: 70 /
  // 63 is 1 and 70 % 63 is 7.
  __atomic_store_n(&CACHE[1], (keel::u64(set >> 63) & WORD_MASK) | INITIALIZED_BIT, __ATOMIC_RELAXED);
  __atomic_store_n(&CACHE[2], (keel::u64(set >> 126) & 3) | INITIALIZED_BIT, __ATOMIC_RELAXED);
  return set;
}

}  // namespace cache

}  // namespace hesk_detect::detect
