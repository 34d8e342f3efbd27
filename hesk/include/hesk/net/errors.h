// The fixed errors of the socket operations: static records of message and kind.
#pragma once

#include "hesk/io/error.h"

namespace hesk::net::errors {
HESK_EXPORT extern const io::SimpleMessage INVALID_ARGUMENT;      // "invalid argument" (InvalidInput)
HESK_EXPORT extern const io::SimpleMessage INVALID_SOCKET_ADDRESS;  // "invalid socket address"
HESK_EXPORT extern const io::SimpleMessage INVALID_PORT;          // "invalid port value"
HESK_EXPORT extern const io::SimpleMessage NO_ADDRESSES;          // "could not resolve to any addresses"
HESK_EXPORT extern const io::SimpleMessage NO_SEND_ADDRESSES;     // "no addresses to send data to"
HESK_EXPORT extern const io::SimpleMessage ZERO_TIMEOUT;          // "cannot set a 0 duration timeout"
HESK_EXPORT extern const io::SimpleMessage CONNECT_TIMED_OUT;     // "connection timed out" (TimedOut)
HESK_EXPORT extern const io::SimpleMessage NO_ERROR_AFTER_POLLHUP;  // "no error set after POLLHUP" (Uncategorized)
// Unix-domain addresses (InvalidInput).
HESK_EXPORT extern const io::SimpleMessage UNIX_PATH_NUL;         // "paths must not contain interior null bytes"
HESK_EXPORT extern const io::SimpleMessage UNIX_PATH_TOO_LONG;    // "path must be shorter than SUN_LEN"
HESK_EXPORT extern const io::SimpleMessage NOT_UNIX_SOCKET;       // "file descriptor did not correspond to a Unix socket"
}  // namespace hesk::net::errors
