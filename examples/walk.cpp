// walk: lists a directory tree depth first, the entries of each directory in name order:
// directories end in '/', files show their size, symbolic links their target.
// Usage: walk DIR      walk --sample   (builds a small tree in the temporary directory,
//                                       lists it and removes it again)
#include <unistd.h>

#include "hesk/prelude.h"

using namespace hesk::prelude;
namespace fs = hesk::fs;
using hesk::path::Path;
using hesk::path::PathBuf;

namespace {

using Out = hesk::io::BufWriter<hesk::io::StdoutLock>;

Result<Unit, hesk::io::Error> walk(Path dir, usize depth, Out& out) {
  Vec<fs::DirEntry> entries;
  HESK_TRY_LET(fs::ReadDir listing, fs::read_dir(dir));
  for (auto& entry : listing) {
    HESK_TRY_LET(fs::DirEntry e, std::move(entry));
    entries.push(std::move(e));
  }
  alloc::slice::sort(entries, [](const fs::DirEntry& a, const fs::DirEntry& b) {
    return a.file_name_ref() < b.file_name_ref();
  });
  for (const fs::DirEntry& e : entries) {
    HESK_TRY_LET(fs::FileType type, e.file_type());
    auto name = e.file_name_ref().display();
    for (usize i = 0; i < depth; ++i) HESK_TRY_STMT(hesk::io::write_fmt<"  ">(out));
    if (type.is_dir()) {
      HESK_TRY_STMT(hesk::io::writeln<"{}/">(out, name));
      HESK_TRY_STMT(walk(e.path(), depth + 1, out));
    } else if (type.is_symlink()) {
      HESK_TRY_LET(PathBuf target, fs::read_link(e.path()));
      HESK_TRY_STMT(hesk::io::writeln<"{} -> {}">(out, name, target.display()));
    } else {
      HESK_TRY_LET(fs::Metadata meta, e.metadata());
      HESK_TRY_STMT(hesk::io::writeln<"{} ({} bytes)">(out, name, meta.len()));
    }
  }
  return Ok();
}

// A small tree to list: two levels, files of known sizes and a relative link.
Result<Unit, hesk::io::Error> make_sample(const PathBuf& root) {
  HESK_TRY_STMT(fs::create_dir_all(root.join("src/net")));
  HESK_TRY_STMT(fs::create_dir_all(root.join("docs")));
  HESK_TRY_STMT(fs::write(root.join("README"), "a sample tree\n"));
  HESK_TRY_STMT(fs::write(root.join("src/main.cpp"), "int main() {}\n"));
  HESK_TRY_STMT(fs::write(root.join("src/net/tcp.cpp"), ""));
  HESK_TRY_STMT(fs::write(root.join("docs/guide.md"), String::from("# Guide\n") + "words\n"));
  return fs::symlink("src/main.cpp", root.join("entry"));
}

Result<Unit, hesk::io::Error> run() {
  auto args = hesk::env::args();
  (void)args.next();
  Option<String> arg = args.next();
  if (arg.is_none()) {
    eprintln<"usage: walk DIR | walk --sample">();
    return Ok();
  }
  Out out(hesk::io::stdout().lock());
  if (arg.value() != Str("--sample")) {
    HESK_TRY_STMT(walk(arg.value(), 0, out));
    return out.flush();
  }
  PathBuf root = hesk::env::temp_dir().join(alloc::format<"walk-example-{}">(::getpid()));
  Result<Unit, hesk::io::Error> listed = make_sample(root).and_then([&](Unit) { return walk(root, 0, out); });
  (void)fs::remove_dir_all(root);
  HESK_TRY_STMT(std::move(listed));
  return out.flush();
}

}  // namespace

HESK_MAIN(run)
