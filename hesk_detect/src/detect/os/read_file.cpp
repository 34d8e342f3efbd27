// read_file: a whole file through open and read, with no retry and no error value.
#include <fcntl.h>
#include <unistd.h>

#include "hesk_detect/detect/os/mod.h"

namespace hesk_detect::detect::os {

namespace {
constexpr keel::usize CHUNK = 4096;
}  // namespace

keel::Option<::alloc::Vec<keel::u8>> read_file(keel::Str path) {
  ::alloc::Vec<char> c_path = ::alloc::Vec<char>::with_capacity(path.len + 1);
  for (char ch : path) c_path.push(ch);
  // open needs a terminating NUL, while a Str is delimited by its length.
  c_path.push('\0');
  int fd = ::open(c_path.data(), O_RDONLY);
  if (fd == -1) return keel::None;
  ::alloc::Vec<keel::u8> data;
  for (;;) {
    // Keeps the requested count above zero, so that a read of 0 means end of file and not a full
    // buffer.
    if (data.capacity() - data.len() < CHUNK) data.reserve(CHUNK);
    ssize_t n = ::read(fd, data.data() + data.len(), data.capacity() - data.len());
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return keel::None;
    }
    // Grows only by what read filled, leaving unwritten capacity outside the data.
    data.set_len(data.len() + keel::usize(n));
  }
  ::close(fd);
  return keel::Option<::alloc::Vec<keel::u8>>(static_cast<::alloc::Vec<keel::u8>&&>(data));
}

}  // namespace hesk_detect::detect::os
