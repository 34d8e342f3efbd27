// The fixed errors of the socket operations.
#include "hesk/net/errors.h"

namespace hesk::net::errors {
using io::ErrorKind;
// Gives the fixed socket errors an immutable message and kind with static storage duration, so the
// Unix address code can hand io::Error::from_static a pointer that stays valid for the rest of the
// run.
const io::SimpleMessage INVALID_ARGUMENT{"invalid argument", ErrorKind::InvalidInput};
const io::SimpleMessage INVALID_SOCKET_ADDRESS{"invalid socket address", ErrorKind::InvalidInput};
const io::SimpleMessage INVALID_PORT{"invalid port value", ErrorKind::InvalidInput};
const io::SimpleMessage NO_ADDRESSES{"could not resolve to any addresses", ErrorKind::InvalidInput};
const io::SimpleMessage NO_SEND_ADDRESSES{"no addresses to send data to", ErrorKind::InvalidInput};
const io::SimpleMessage ZERO_TIMEOUT{"cannot set a 0 duration timeout", ErrorKind::InvalidInput};
const io::SimpleMessage CONNECT_TIMED_OUT{"connection timed out", ErrorKind::TimedOut};
const io::SimpleMessage NO_ERROR_AFTER_POLLHUP{"no error set after POLLHUP", ErrorKind::Uncategorized};
const io::SimpleMessage UNIX_PATH_NUL{"paths must not contain interior null bytes", ErrorKind::InvalidInput};
// Serves both paths and abstract names: with a 108-byte sun_path either may have at most 107
// bytes, one being kept for the path's final NUL or the name's leading one.
const io::SimpleMessage UNIX_PATH_TOO_LONG{"path must be shorter than SUN_LEN", ErrorKind::InvalidInput};
const io::SimpleMessage NOT_UNIX_SOCKET{"file descriptor did not correspond to a Unix socket", ErrorKind::InvalidInput};
}  // namespace hesk::net::errors
