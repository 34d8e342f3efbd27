// The processor-information text and the value of one of its "Name : value" lines.
#pragma once

#include "alloc/string.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace hesk_detect::detect::os::cpuinfo {

// The value part of one line (after the name and ": "), trimmed; or absent.
class CpuInfoField {
 public:
  CpuInfoField() = default;
  explicit CpuInfoField(keel::Option<keel::Str> value) : value_(value) {}

  // Whether `name` (trimmed) is one of the value's words separated by single spaces; exact
  // and case-sensitive. An absent field has no words.
  HESK_EXPORT bool has(keel::Str name) const;
  keel::Option<keel::Str> value() const { return value_; }

 private:
  keel::Option<keel::Str> value_;
};

// An absent field equals only ""; a present one equals a text that, trimmed, is its value.
HESK_EXPORT bool operator==(const CpuInfoField& field, keel::Str s);

// The whole text of the processor-information file.
class CpuInfo {
 public:
  explicit CpuInfo(::alloc::String text) : text_(static_cast<::alloc::String&&>(text)) {}
  // "/proc/cpuinfo", when it reads whole and is UTF-8.
  HESK_EXPORT static keel::Option<CpuInfo> new_();
  // The first line that, trimmed, is at least 8 bytes and begins with "Features"; its value.
  HESK_EXPORT CpuInfoField features() const;
  keel::Str text() const { return text_.as_str(); }

 private:
  ::alloc::String text_;
};

}  // namespace hesk_detect::detect::os::cpuinfo
