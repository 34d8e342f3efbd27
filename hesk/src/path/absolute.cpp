// Making a path absolute against the working directory, without touching the file system
// otherwise: ".." stays, "." pieces and repeated separators go.
#include "hesk/path.h"
#include "hesk/sys/pal/unix/os.h"

namespace hesk::sys::path::unix {

using ::hesk::path::Components;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;

io::Result<PathBuf> absolute(Path p) {
  keel::Result<Path, ::hesk::path::StripPrefixError> stripped = p.strip_prefix(Path("."));
  Components components = (stripped.is_ok() ? stripped.value() : p).components();
  keel::Bytes bytes = p.as_bytes();
  PathBuf normalized;
  if (p.is_absolute()) {
    // Exactly two leading separators may mean something to the system; more count as one.
    if (bytes.len >= 2 && bytes[1] == '/' && !(bytes.len >= 3 && bytes[2] == '/')) {
      components.next();
      normalized = PathBuf::from(Path("//"));
    }
  } else {
    normalized = HESK_TRY(pal::unix::os::getcwd());
  }
  while (keel::Option<::hesk::path::Component> c = components.next()) normalized.push(Path(c->as_os_str()));
  // A trailing separator can change how the path resolves, so it is kept.
  if (bytes.len && bytes[bytes.len - 1] == '/') normalized.push(Path(""));
  return keel::Ok(static_cast<PathBuf&&>(normalized));
}

}  // namespace hesk::sys::path::unix

namespace hesk::path {

namespace {
const io::SimpleMessage EMPTY_PATH{"cannot make an empty path absolute", io::ErrorKind::InvalidInput};
}  // namespace

io::Result<PathBuf> absolute(Path p) {
  if (p.as_os_str().is_empty()) return keel::Err(io::Error::from_static(&EMPTY_PATH));
  return sys::path::unix::absolute(p);
}

}  // namespace hesk::path
