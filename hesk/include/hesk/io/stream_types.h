// Forward declarations of the library's own stream types, for the headers that declare the
// instances compiled once in the library (extern template) without pulling in the streams.
#pragma once

namespace hesk::net {
class TcpStream;
}  // namespace hesk::net
namespace hesk::fs {
class File;
}  // namespace hesk::fs
namespace hesk::process {
class ChildStdin;
class ChildStdout;
}  // namespace hesk::process
