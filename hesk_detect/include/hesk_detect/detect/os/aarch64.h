// The raw AArch64 capability flags, from the capability words or from the processor text,
// and their derivation into the feature set.
#pragma once

#include "hesk_detect/detect/cache.h"
#include "hesk_detect/detect/os/auxvec.h"
#include "hesk_detect/detect/os/cpuinfo.h"

namespace hesk_detect::detect::os::aarch64 {

// (flag, word, bit): the flag's token in the processor text and where the kernel reports it;
// word 1 is AT_HWCAP, word 2 AT_HWCAP2. Other capability bits are ignored.
#define HESK_DETECT_HWCAP_FLAGS(X)                                                                   \
  X(fp, 1, 0) X(asimd, 1, 1) X(aes, 1, 3) X(pmull, 1, 4) X(sha1, 1, 5) X(sha2, 1, 6) X(crc32, 1, 7)   \
  X(atomics, 1, 8) X(fphp, 1, 9) X(asimdhp, 1, 10) X(asimdrdm, 1, 12) X(jscvt, 1, 13)                 \
  X(fcma, 1, 14) X(lrcpc, 1, 15) X(dcpop, 1, 16) X(sha3, 1, 17) X(sm3, 1, 18) X(sm4, 1, 19)           \
  X(asimddp, 1, 20) X(sha512, 1, 21) X(sve, 1, 22) X(asimdfhm, 1, 23) X(dit, 1, 24)                   \
  X(uscat, 1, 25) X(ilrcpc, 1, 26) X(flagm, 1, 27) X(ssbs, 1, 28) X(sb, 1, 29) X(paca, 1, 30)         \
  X(pacg, 1, 31) X(dcpodp, 2, 0) X(sve2, 2, 1) X(sveaes, 2, 2) X(svepmull, 2, 3)                      \
  X(svebitperm, 2, 4) X(svesha3, 2, 5) X(svesm4, 2, 6) X(flagm2, 2, 7) X(frint, 2, 8)                 \
  X(svef32mm, 2, 10) X(svef64mm, 2, 11) X(i8mm, 2, 13) X(bf16, 2, 14) X(rng, 2, 16) X(bti, 2, 17)     \
  X(mte, 2, 18) X(ecv, 2, 19) X(sme, 2, 23) X(smei16i64, 2, 24) X(smef64f64, 2, 25)                   \
  X(smefa64, 2, 30) X(wfxt, 2, 31) X(cssc, 2, 34) X(sve2p1, 2, 36) X(sme2, 2, 37) X(sme2p1, 2, 38)    \
  X(smeb16b16, 2, 41) X(smef16f16, 2, 42) X(mops, 2, 43) X(hbc, 2, 44) X(sveb16b16, 2, 45)            \
  X(lrcpc3, 2, 46) X(lse128, 2, 47) X(fpmr, 2, 48) X(lut, 2, 49) X(faminmax, 2, 50) X(f8cvt, 2, 51)   \
  X(f8fma, 2, 52) X(f8dp4, 2, 53) X(f8dp2, 2, 54) X(smelutv2, 2, 57) X(smef8f16, 2, 58)               \
  X(smef8f32, 2, 59) X(smesf8fma, 2, 60) X(smesf8dp4, 2, 61) X(smesf8dp2, 2, 62)

struct AtHwcap {
#define HESK_DETECT_FLAG_FIELD(name, word, bit) bool name = false;
  HESK_DETECT_HWCAP_FLAGS(HESK_DETECT_FLAG_FIELD)
#undef HESK_DETECT_FLAG_FIELD

  // The bit extraction of the capability words.
  HESK_EXPORT static AtHwcap from(const auxvec::AuxVec& words);
  // The flags whose tokens the "Features" line lists.
  HESK_EXPORT static AtHwcap from(const cpuinfo::CpuInfo& text);
  // The derived feature set: an extension only where the features it builds on hold too.
  HESK_EXPORT cache::FeatureSet cache() const;
};

}  // namespace hesk_detect::detect::os::aarch64

namespace hesk_detect::detect::detail {
// The detection with its sources given: the capability words (as getauxval answered), then
// the auxiliary-vector file, then the processor text, each read only when the one before
// produced nothing. Stores nothing.
HESK_EXPORT cache::FeatureSet detect_from(keel::u64 hwcap, keel::u64 hwcap2, keel::Str auxv_path,
                                          keel::Str cpuinfo_path);
}  // namespace hesk_detect::detect::detail
