// The two hardware-capability words, from the kernel or from the auxiliary-vector file.
#pragma once

#include "keel/base.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace hesk_detect::detect::os::auxvec {

// The auxiliary-vector keys (AT_NULL, AT_HWCAP, AT_HWCAP2).
inline constexpr keel::u64 KEY_END = 0;
inline constexpr keel::u64 KEY_HWCAP = 16;
inline constexpr keel::u64 KEY_HWCAP2 = 26;

struct AuxVec {
  keel::u64 hwcap;
  keel::u64 hwcap2;
};

// The words of an auxiliary-vector file's contents, native (key, value) pairs ending with key
// 0: none without an KEY_HWCAP entry or without the end entry. A missing KEY_HWCAP2 reads 0.
HESK_EXPORT keel::Option<AuxVec> parse_auxv(keel::Bytes contents);

}  // namespace hesk_detect::detect::os::auxvec
