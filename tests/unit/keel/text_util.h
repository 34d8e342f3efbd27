// Conversions between std::string and the library's byte and text views, for the text tests.
#pragma once

#include <string>

#include "keel/slice.h"
#include "keel/str/str.h"

namespace text_test {

inline keel::Bytes bytes_of(const std::string& s) {
  return keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size());
}
inline keel::Str str_of(const std::string& s) { return keel::Str(s.data(), s.size()); }
inline std::string std_of(keel::Str s) { return std::string(s.ptr, s.len); }

}  // namespace text_test
