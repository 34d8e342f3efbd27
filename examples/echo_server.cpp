// echo_server: a line echo service on a loopback port. A server thread accepts each
// connection and hands it to a thread of its own, which answers every line with "echo: "
// and the line until the client closes its side. The main thread plays two clients.
#include "hesk/prelude.h"

using namespace hesk::prelude;
namespace net = hesk::net;

namespace {

constexpr int CLIENTS = 2;

// One connection: read lines until end of stream, answer each. A reply goes out as one write:
// sent in several small writes, the later ones would wait for the client's delayed
// acknowledgement (about 40 ms each time, Nagle's algorithm). One formatted line on the bare
// stream is one write already; a reply made of several writes goes through a BufWriter that
// is flushed once per reply.
Result<Unit, hesk::io::Error> serve(net::TcpStream stream) {
  HESK_TRY_LET(net::TcpStream reply, stream.try_clone());
  hesk::io::BufReader reader(std::move(stream));
  hesk::io::BufWriter out(std::move(reply));
  for (auto& line : reader.lines()) {
    HESK_TRY_LET(String text, std::move(line));
    HESK_TRY_STMT(hesk::io::write_fmt<"echo: ">(out));
    HESK_TRY_STMT(hesk::io::writeln<"{}">(out, text));
    HESK_TRY_STMT(out.flush());
  }
  return Ok();
}

// A client: sends its lines, closes its sending side, and reads the whole answer.
Result<String, hesk::io::Error> client(net::SocketAddr at, Str lines) {
  HESK_TRY_LET(net::TcpStream conn, net::TcpStream::connect(at));
  HESK_TRY_STMT(conn.write_all(lines.as_bytes()));
  HESK_TRY_STMT(conn.shutdown(net::Shutdown::Write));
  String answer;
  HESK_TRY_STMT(conn.read_to_string(answer));
  return Ok(std::move(answer));
}

Result<Unit, hesk::io::Error> run() {
  HESK_TRY_LET(net::TcpListener listener, net::TcpListener::bind("127.0.0.1", 0));
  HESK_TRY_LET(net::SocketAddr at, listener.local_addr());
  auto server = hesk::thread::spawn([&listener] {
    Vec<hesk::thread::JoinHandle<Result<Unit, hesk::io::Error>>> handlers;
    for (int i = 0; i < CLIENTS; ++i) {
      auto conn = listener.accept();
      if (conn.is_err()) break;
      handlers.push(hesk::thread::spawn([s = std::move(conn.value().stream)]() mutable { return serve(std::move(s)); }));
    }
    int served = 0;
    for (auto& h : handlers) served += std::move(h).join().unwrap().is_ok();
    return served;
  });

  const Str scripts[CLIENTS] = {"hello\nworld\n", "one line, no final line feed"};
  for (int i = 0; i < CLIENTS; ++i) {
    HESK_TRY_LET(String answer, client(at, scripts[i]));
    for (Str line : keel::str::lines(answer)) println<"client {} got {:?}">(i, line);
  }
  println<"the server answered {} connections on a loopback port">(std::move(server).join().unwrap());
  return Ok();
}

}  // namespace

HESK_MAIN(run)
