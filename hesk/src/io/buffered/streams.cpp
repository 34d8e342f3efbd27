// The buffered readers' line reading and the buffered writers' flushing over the library's own
// streams, compiled once here instead of in every program that buffers one of them.
#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/net/tcp.h"
#include "hesk/process.h"

namespace hesk::io {
// A reader is covered by a pair of instantiations, read_until and next_line, so another stream
// type needs both. The parameter lists must match the templates in the headers exactly, or the
// instantiation does not compile.
template Result<usize> read_until<BufReader<net::TcpStream>>(BufReader<net::TcpStream>&, u8, ::alloc::Vec<u8>&,
                                                             keel::panic::Caller);
// The reader type is not spelled out after the name here; it is deduced from the first parameter.
template keel::Option<Result<::alloc::String>> detail::next_line(BufReader<net::TcpStream>&, keel::panic::Caller);
template Result<usize> read_until<BufReader<fs::File>>(BufReader<fs::File>&, u8, ::alloc::Vec<u8>&,
                                                       keel::panic::Caller);
template keel::Option<Result<::alloc::String>> detail::next_line(BufReader<fs::File>&, keel::panic::Caller);
// A child's standard output is only read from, so it appears among the readers alone; its
// counterpart ChildStdin appears among the writers alone. TcpStream and File are in both groups.
template Result<usize> read_until<BufReader<process::ChildStdout>>(BufReader<process::ChildStdout>&, u8,
                                                                   ::alloc::Vec<u8>&, keel::panic::Caller);
template keel::Option<Result<::alloc::String>> detail::next_line(BufReader<process::ChildStdout>&, keel::panic::Caller);
}  // namespace hesk::io

namespace hesk::io::buffered::bufwriter::cold {
// These functions take the inner stream, its buffer and a flag as separate references rather than
// a BufWriter, so they are instantiated over the bare stream type. Each stream needs all three:
// flush_buf, write and write_all.
template Result<Unit> flush_buf<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&, bool&, keel::panic::Caller);
template Result<usize> write<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
template Result<Unit> write_all<net::TcpStream>(net::TcpStream&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
template Result<Unit> flush_buf<fs::File>(fs::File&, ::alloc::Vec<u8>&, bool&, keel::panic::Caller);
template Result<usize> write<fs::File>(fs::File&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
template Result<Unit> write_all<fs::File>(fs::File&, ::alloc::Vec<u8>&, bool&, Bytes, keel::panic::Caller);
// The same three for the pipe that feeds a child process.
template Result<Unit> flush_buf<process::ChildStdin>(process::ChildStdin&, ::alloc::Vec<u8>&, bool&,
                                                     keel::panic::Caller);
template Result<usize> write<process::ChildStdin>(process::ChildStdin&, ::alloc::Vec<u8>&, bool&, Bytes,
                                                  keel::panic::Caller);
template Result<Unit> write_all<process::ChildStdin>(process::ChildStdin&, ::alloc::Vec<u8>&, bool&, Bytes,
                                                     keel::panic::Caller);
}  // namespace hesk::io::buffered::bufwriter::cold

namespace hesk::io {
// Formatted writing goes through the whole buffered writer, so the type argument is BufWriter
// around the stream, not the stream itself as above. A new writer type needs this entry besides
// its three cold functions.
template Result<Unit> default_write_fmt<BufWriter<net::TcpStream>>(BufWriter<net::TcpStream>&,
                                                                   const keel::fmt::Arguments&, keel::panic::Caller);
template Result<Unit> default_write_fmt<BufWriter<fs::File>>(BufWriter<fs::File>&, const keel::fmt::Arguments&,
                                                             keel::panic::Caller);
template Result<Unit> default_write_fmt<BufWriter<process::ChildStdin>>(BufWriter<process::ChildStdin>&,
                                                                        const keel::fmt::Arguments&,
                                                                        keel::panic::Caller);
}  // namespace hesk::io
