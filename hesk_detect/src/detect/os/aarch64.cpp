// The raw capability flags and their derivation into the feature set.
#include "hesk_detect/detect/os/aarch64.h"

namespace hesk_detect::detect::os::aarch64 {

using arch::aarch64::Feature;
using cache::FeatureSet;

// Turns raw capability flags into the feature set. The two from overloads fill the same flags, one
// from bits of the capability words and the other from the words of the text's features line, so
// cache need not know the source. cache then applies the dependencies between features: a local
// with a trailing underscore holds a result that already includes its own conditions, and must be
// computed before the features that build on it.
AtHwcap AtHwcap::from(const auxvec::AuxVec& words) {
  AtHwcap f;
#define HESK_DETECT_FROM_WORD(name, word, bit) \
  f.name = (((word) == 1 ? words.hwcap : words.hwcap2) >> (bit)) & 1;
  HESK_DETECT_HWCAP_FLAGS(HESK_DETECT_FROM_WORD)
#undef HESK_DETECT_FROM_WORD
  return f;
}

AtHwcap AtHwcap::from(const cpuinfo::CpuInfo& text) {
  cpuinfo::CpuInfoField field = text.features();
  AtHwcap f;
// The flag's own identifier becomes the word looked up, so renaming a flag in the list changes
// what is matched in the text. Without a features line no word matches and the flags come out
// false.
#define HESK_DETECT_FROM_TOKEN(name, word, bit) f.name = field.has(#name);
  HESK_DETECT_HWCAP_FLAGS(HESK_DETECT_FROM_TOKEN)
#undef HESK_DETECT_FROM_TOKEN
  return f;
}

FeatureSet AtHwcap::cache() const {
  FeatureSet set = 0;
  auto enable = [&](Feature feature, bool on) {
    // The one is widened before the shift because feature numbers go past 63, beyond what a 64-bit
    // shift can reach.
    if (on) set |= FeatureSet(1) << unsigned(feature);
  };
  // Vector support needs floating point and, where half-precision floating point is
  // reported, half-precision vector support too.
  const bool asimd_ = fp && asimd && (!fphp || asimdhp);
  enable(Feature::fp, fp);
  // If fphp is reported without asimdhp, asimd_ is false: neon goes off together with aes, sha2,
  // sve and the others built on it, while fp stays on.
  enable(Feature::neon, asimd_);
  enable(Feature::fp16, fp && fphp);
  enable(Feature::fhm, fphp && asimdfhm);
  enable(Feature::pmull, pmull);
  const bool aes_ = aes && asimd_;
  enable(Feature::aes, aes_);
  enable(Feature::sha2, sha1 && sha2 && asimd_);
  // Repeats the sha1 and sha2 conditions, so sha3 is not reported without sha2.
  const bool sha3_ = sha1 && sha2 && sha3 && sha512 && asimd_;
  enable(Feature::sha3, sha3_);
  const bool sm4_ = sm3 && sm4 && asimd_;
  enable(Feature::sm4, sm4_);
  enable(Feature::fcma, fcma && asimd_);
  enable(Feature::jsconv, jscvt && fp);
  enable(Feature::crc, crc32);
  enable(Feature::lse, atomics);
  enable(Feature::lse2, uscat);
  enable(Feature::lse128, lse128 && atomics);
  enable(Feature::rdm, asimdrdm);
  enable(Feature::dotprod, asimddp);
  enable(Feature::rcpc, lrcpc);
  // Includes lrcpc, so the levels nest: with lrcpc and lrcpc3 but no ilrcpc, only rcpc is
  // reported.
  const bool rcpc2_ = ilrcpc && lrcpc;
  enable(Feature::rcpc2, rcpc2_);
  enable(Feature::rcpc3, lrcpc3 && rcpc2_);
  enable(Feature::dpb, dcpop);
  enable(Feature::dpb2, dcpodp);
  enable(Feature::frintts, frint);
  enable(Feature::rand, rng);
  enable(Feature::bf16, bf16);
  enable(Feature::bti, bti);
  enable(Feature::cssc, cssc);
  enable(Feature::dit, dit);
  enable(Feature::ecv, ecv);
  enable(Feature::faminmax, faminmax);
  enable(Feature::flagm, flagm);
  enable(Feature::flagm2, flagm2);
  enable(Feature::fpmr, fpmr);
  enable(Feature::hbc, hbc);
  enable(Feature::i8mm, i8mm);
  enable(Feature::lut, lut);
  enable(Feature::mops, mops);
  enable(Feature::mte, mte);
  enable(Feature::paca, paca);
  enable(Feature::pacg, pacg);
  enable(Feature::sb, sb);
  enable(Feature::ssbs, ssbs);
  enable(Feature::wfxt, wfxt);
  const bool sve_ = sve && asimd_;
  enable(Feature::sve, sve_);
  // Builds on sve_, and so on asimd_ as well, which means the features below that use sve2_ need
  // not test either again.
  const bool sve2_ = sve2 && sve_;
  enable(Feature::sve2, sve2_);
  enable(Feature::sve2p1, sve2p1 && sve2_);
  enable(Feature::f32mm, svef32mm && sve_);
  enable(Feature::f64mm, svef64mm && sve_);
  // Takes the derived aes_ and both raw flags, so sveaes without svepmull is not enough.
  enable(Feature::sve2_aes, sveaes && svepmull && sve2_ && aes_);
  enable(Feature::sve2_sm4, svesm4 && sve2_ && sm4_);
  enable(Feature::sve2_sha3, svesha3 && sve2_ && sha3_);
  // The raw sve2 flag, not the derived feature.
  enable(Feature::sve2_bitperm, svebitperm && sve2);
  const bool sve_b16b16_ = sveb16b16 && bf16;
  enable(Feature::sve_b16b16, sve_b16b16_);
  // Depends on bf16 and not on sve_, so sme can be reported on a processor without sve. sme_fa64
  // asks for sve2_ itself.
  const bool sme_ = sme && bf16;
  enable(Feature::sme, sme_);
  const bool sme2_ = sme2 && sme_;
  enable(Feature::sme2, sme2_);
  enable(Feature::sme2p1, sme2p1 && sme2_);
  enable(Feature::sme_i16i64, smei16i64 && sme_);
  enable(Feature::sme_f64f64, smef64f64 && sme_);
  enable(Feature::sme_fa64, smefa64 && sme_ && sve2_);
  enable(Feature::sme_b16b16, smeb16b16 && sme2_ && sve_b16b16_);
  enable(Feature::sme_f16f16, smef16f16 && sme2_);
  enable(Feature::sme_lutv2, smelutv2);
  // Starts a chain in which each step needs the one before: with fp8_ true and f8fma and f8dp2 set
  // but f8dp4 missing, fp8 and fp8fma are reported and fp8dot2 is not.
  const bool fp8_ = f8cvt && faminmax && lut && bf16;
  enable(Feature::fp8, fp8_);
  const bool fp8fma_ = f8fma && fp8_;
  enable(Feature::fp8fma, fp8fma_);
  const bool fp8dot4_ = f8dp4 && fp8fma_;
  enable(Feature::fp8dot4, fp8dot4_);
  enable(Feature::fp8dot2, f8dp2 && fp8dot4_);
  const bool sme_f8f32_ = smef8f32 && sme2_ && fp8_;
  enable(Feature::sme_f8f32, sme_f8f32_);
  enable(Feature::sme_f8f16, smef8f16 && sme_f8f32_);
  // This second chain branches off fp8_ and sme2_, not fp8fma_, so ssve_fp8fma can be on while
  // fp8fma is off.
  const bool ssve_fp8fma_ = smesf8fma && sme2_ && fp8_;
  enable(Feature::ssve_fp8fma, ssve_fp8fma_);
  const bool ssve_fp8dot4_ = smesf8dp4 && ssve_fp8fma_;
  enable(Feature::ssve_fp8dot4, ssve_fp8dot4_);
  enable(Feature::ssve_fp8dot2, smesf8dp2 && ssve_fp8dot4_);
  // pauth-lr and tme have no capability bit here and are never reported.
  return set;
}

}  // namespace hesk_detect::detect::os::aarch64
