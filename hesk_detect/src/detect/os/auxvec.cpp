// The auxiliary-vector file: native (key, value) word pairs ending with key 0.
#include "hesk_detect/detect/os/auxvec.h"

#include "alloc/vec.h"

namespace hesk_detect::detect::os::auxvec {

keel::Option<AuxVec> parse_auxv(keel::Bytes contents) {
  // One zero word past the bytes, so that a trailing partial word reads as zero-filled.
  keel::usize words = contents.len / 8 + 1;
  ::alloc::Vec<keel::u64> buf = ::alloc::Vec<keel::u64>::with_capacity(words);
  for (keel::usize i = 0; i < words; ++i) buf.push(0);
  __builtin_memcpy(buf.data(), contents.ptr, contents.len);
  bool terminated = false, found = false;
  AuxVec v{0, 0};
  for (keel::usize i = 0; i < words; i += 2) {
    keel::u64 key = buf[i];
    if (key == KEY_END) {
      terminated = true;
      break;
    }
    keel::u64 value = i + 1 < words ? buf[i + 1] : 0;
    if (key == KEY_HWCAP) {
      v.hwcap = value;
      found = true;
    } else if (key == KEY_HWCAP2) {
      v.hwcap2 = value;
    }
  }
  if (!found || !terminated) return keel::None;
  return v;
}

}  // namespace hesk_detect::detect::os::auxvec
