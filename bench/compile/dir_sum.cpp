// dir_sum: the number of files and their total size under a directory, and the largest one.
#include "hesk/prelude.h"

using namespace hesk::prelude;
namespace fs = hesk::fs;
using hesk::path::Path;
using hesk::path::PathBuf;

namespace {

// Walks a directory tree depth first, adding each regular file to one Totals passed by reference
// through the recursion. An error at any level ends the walk and is returned through run, so the
// totals are printed only after a complete walk.
struct Totals {
  keel::u64 files = 0;
  keel::u64 bytes = 0;
  keel::u64 largest = 0;
  PathBuf largest_path;
};

Result<Unit, hesk::io::Error> sum(Path dir, Totals& t) {
  HESK_TRY_LET(fs::ReadDir listing, fs::read_dir(dir));
  for (auto& entry : listing) {
    HESK_TRY_LET(fs::DirEntry e, std::move(entry));
    HESK_TRY_LET(fs::FileType type, e.file_type());
    if (type.is_dir()) {
      HESK_TRY_STMT(sum(e.path(), t));
    } else if (type.is_file()) {
      HESK_TRY_LET(fs::Metadata meta, e.metadata());
      ++t.files;
      t.bytes += meta.len();
      // With >= instead of >, a first file of 0 bytes still sets largest_path; among files of
      // equal size the one visited last wins.
      if (meta.len() >= t.largest) {
        t.largest = meta.len();
        t.largest_path = e.path();
      }
    }
  }
  return Ok();
}

Result<Unit, hesk::io::Error> run() {
  auto args = hesk::env::args();
  (void)args.next();
  Option<String> arg = args.next();
  String dir = arg.is_some() ? std::move(arg.value()) : String::from(".");
  Totals t;
  HESK_TRY_STMT(sum(Path(dir.as_str()), t));
  println<"{} files, {} bytes under {}">(t.files, t.bytes, dir);
  if (t.files > 0) println<"largest: {} ({} bytes)">(t.largest_path.display(), t.largest);
  return Ok();
}

}  // namespace

HESK_MAIN(run)
