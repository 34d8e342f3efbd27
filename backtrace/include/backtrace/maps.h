// Parsing of "/proc/self/maps" lines, used to name the main program of a PIE.
#pragma once

#include "hesk/ffi/os_str.h"
#include "keel/result.h"
#include "keel/str/str.h"

namespace hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps {

using keel::usize;

struct MapsEntry {
  usize start;
  usize end;
  char perms[4];
  usize offset;
  usize dev_major;
  usize dev_minor;
  usize inode;
  ffi::OsString pathname;
};

// One line (without its line feed). The error is one of the fixed parse messages.
HESK_EXPORT keel::Result<MapsEntry, keel::Str> parse_line(keel::Bytes line);

// Every entry of "/proc/self/maps" (or of `contents`); none if any line fails to parse.
HESK_EXPORT keel::Option<::alloc::Vec<MapsEntry>> parse_maps(keel::Bytes contents);
HESK_EXPORT keel::Option<::alloc::Vec<MapsEntry>> read_self_maps();

// Looking for the first entry that holds an address and has a path name. Lines are read and
// parsed in order up to that entry: Failed when one of them does not parse (or the file cannot
// be read), Absent when every line parses and none matches.
enum class Lookup : keel::u8 { Found, Absent, Failed };
HESK_EXPORT Lookup find_pathname(keel::Bytes contents, usize addr, ffi::OsString* out);
// The same over "/proc/self/maps", read in small pieces: the kernel formats only what is read,
// and the main program's entries come first.
HESK_EXPORT Lookup find_self_pathname(usize addr, ffi::OsString* out);

}  // namespace hesk::backtrace_vo::symbolize::debuginfo::parse_running_mmaps
