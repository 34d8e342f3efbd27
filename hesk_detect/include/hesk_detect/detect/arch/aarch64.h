// The AArch64 features known by name; a feature's value is its bit in the feature set.
#pragma once

#include "keel/base.h"
#include "keel/str/str.h"

namespace hesk_detect::detect::arch::aarch64 {

// (enumerator, name), in bit order.
#define HESK_DETECT_AARCH64_FEATURES(X)                                                               \
  X(neon, "neon") X(pmull, "pmull") X(fp, "fp") X(aes, "aes") X(bf16, "bf16") X(bti, "bti")            \
  X(crc, "crc") X(cssc, "cssc") X(dit, "dit") X(dpb, "dpb") X(dpb2, "dpb2") X(dotprod, "dotprod")      \
  X(ecv, "ecv") X(f32mm, "f32mm") X(f64mm, "f64mm") X(faminmax, "faminmax") X(fcma, "fcma")            \
  X(fhm, "fhm") X(flagm, "flagm") X(flagm2, "flagm2") X(fp16, "fp16") X(fp8, "fp8")                    \
  X(fp8dot2, "fp8dot2") X(fp8dot4, "fp8dot4") X(fp8fma, "fp8fma") X(fpmr, "fpmr")                      \
  X(frintts, "frintts") X(hbc, "hbc") X(i8mm, "i8mm") X(jsconv, "jsconv") X(lse, "lse")                \
  X(lse128, "lse128") X(lse2, "lse2") X(lut, "lut") X(mops, "mops") X(mte, "mte") X(paca, "paca")      \
  X(pacg, "pacg") X(pauth_lr, "pauth-lr") X(rand, "rand") X(rcpc, "rcpc") X(rcpc2, "rcpc2")            \
  X(rcpc3, "rcpc3") X(rdm, "rdm") X(sb, "sb") X(sha2, "sha2") X(sha3, "sha3") X(sm4, "sm4")            \
  X(sme, "sme") X(sme2, "sme2") X(sme2p1, "sme2p1") X(sme_b16b16, "sme-b16b16")                        \
  X(sme_f16f16, "sme-f16f16") X(sme_f64f64, "sme-f64f64") X(sme_f8f16, "sme-f8f16")                    \
  X(sme_f8f32, "sme-f8f32") X(sme_fa64, "sme-fa64") X(sme_i16i64, "sme-i16i64")                        \
  X(sme_lutv2, "sme-lutv2") X(ssbs, "ssbs") X(ssve_fp8dot2, "ssve-fp8dot2")                            \
  X(ssve_fp8dot4, "ssve-fp8dot4") X(ssve_fp8fma, "ssve-fp8fma") X(sve, "sve") X(sve2, "sve2")          \
  X(sve2p1, "sve2p1") X(sve2_aes, "sve2-aes") X(sve_b16b16, "sve-b16b16")                              \
  X(sve2_bitperm, "sve2-bitperm") X(sve2_sha3, "sve2-sha3") X(sve2_sm4, "sve2-sm4") X(tme, "tme")      \
  X(wfxt, "wfxt")

// Names with '-' are spelled with '_' here.
enum class Feature : keel::u8 {
#define HESK_DETECT_ENUMERATOR(id, name) id,
  HESK_DETECT_AARCH64_FEATURES(HESK_DETECT_ENUMERATOR)
#undef HESK_DETECT_ENUMERATOR
  // Marks the end; never a feature.
  _last
};
static_assert(keel::u8(Feature::_last) == 73);

// The feature's name; the end marker panics with "internal error: entered unreachable code".
HESK_EXPORT keel::Str to_str(Feature f);

}  // namespace hesk_detect::detect::arch::aarch64
