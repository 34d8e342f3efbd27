// The fixed errors of the stream operations.
#include "hesk/io/const_errors.h"

namespace hesk::io::errors {
// Returned by File::read_exact_at when a read gives 0 bytes before the buffer is full.
const SimpleMessage UNEXPECTED_EOF{"failed to fill whole buffer", ErrorKind::UnexpectedEof};
// Returned by File::write_all_at when a write accepts 0 bytes while data remains.
const SimpleMessage WRITE_ALL_EOF{"failed to write whole buffer", ErrorKind::WriteZero};
const SimpleMessage INVALID_UTF8{"stream did not contain valid UTF-8", ErrorKind::InvalidData};
const SimpleMessage WRITE_BUFFERED_ZERO{"failed to write the buffered data", ErrorKind::WriteZero};
const SimpleMessage READ_BUFFER_ALLOC{"failed to allocate read buffer", ErrorKind::OutOfMemory};
}  // namespace hesk::io::errors
