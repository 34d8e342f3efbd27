// dir_sum on std::filesystem and {fmt}: the peer of dir_sum.cpp.
#include <fmt/core.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One Totals and one error_code are shared by reference through a recursive walk. The first
// failure stays in ec while every level returns false, so main prints either the error or the
// totals.
struct Totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
  fs::path largest_path;
};

bool sum(const fs::path& dir, Totals& t, std::error_code& ec) {
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    // symlink_status does not follow links, so a link to a directory is neither entered nor
    // counted.
    fs::file_status st = e.symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(st)) {
      if (!sum(e.path(), t, ec)) return false;
    } else if (fs::is_regular_file(st)) {
      std::uint64_t len = e.file_size(ec);
      if (ec) return false;
      ++t.files;
      t.bytes += len;
      if (len >= t.largest) {
        t.largest = len;
        t.largest_path = e.path();
      }
    }
  }
  // The loop also stops when opening or advancing the iterator fails; only ec tells that from a
  // normal end.
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  Totals t;
  std::error_code ec;
  if (!sum(dir, t, ec)) {
    fmt::print(stderr, "Error: {}\n", ec.message());
    return 1;
  }
  fmt::print("{} files, {} bytes under {}\n", t.files, t.bytes, dir);
  if (t.files > 0) fmt::print("largest: {} ({} bytes)\n", t.largest_path.string(), t.largest);
  return 0;
}
