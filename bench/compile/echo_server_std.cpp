// echo_server on POSIX sockets, std::thread and {fmt}: the peer of examples/echo_server.cpp.
#include <arpa/inet.h>
#include <fmt/core.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Runs an echo server and its clients in one process over loopback TCP. One thread accepts CLIENTS
// connections and gives each a handler thread, while the calling thread runs the clients one after
// another. A client sends its whole script, then reads until end of stream, which arrives once
// serve has answered everything and closed its socket.
constexpr int CLIENTS = 2;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void write_all(int fd, const std::string& s) {
  // send may accept only part of the data, so done advances by what it took. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a SIGPIPE.
  for (size_t done = 0; done < s.size();) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("send");
    done += size_t(n);
  }
}

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("recv");
    s.append(buf, size_t(n));
  }
  return s;
}

// One connection: answer every line until end of stream.
bool serve(int fd) {
  // An exception leaving a thread's function would terminate the process, so failures end here as
  // false.
  try {
    std::string pending, buf(4096, '\0');
    for (;;) {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("recv");
      if (n == 0) break;
      pending.append(buf.data(), size_t(n));
      // Chunks need not match lines: "hel" then "lo\nwo" gives one answer, for "hello", and keeps
      // "wo" in pending.
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        write_all(fd, fmt::format("echo: {}\n", pending.substr(0, nl)));
    }
    if (!pending.empty()) write_all(fd, fmt::format("echo: {}\n", pending));
    close(fd);
    return true;
  } catch (const std::exception&) {
    close(fd);
    return false;
  }
}

std::string client(const sockaddr_in& at, const std::string& lines) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) fail("connect");
  write_all(fd, lines);
  // Half-closing gives serve its end of stream; without it, serve and this client would each wait
  // for the other in recv.
  shutdown(fd, SHUT_WR);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

void run() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 128) != 0) fail("bind");
  socklen_t len = sizeof at;
  // The zeroed port in bind let the kernel pick a free one; this reads it back for the clients to
  // connect to.
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  int served = 0;
  std::thread server([&] {
    std::vector<std::thread> handlers;
    // Elements are char because vector<bool> packs bits, and handlers writing neighbouring flags
    // would race.
    std::vector<char> ok(CLIENTS, 0);
    for (int i = 0; i < CLIENTS; ++i) {
      int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) break;
      handlers.emplace_back([conn, &ok, i] { ok[size_t(i)] = serve(conn); });
    }
    for (std::thread& h : handlers) h.join();
    for (char o : ok) served += o;
  });
  const std::string scripts[CLIENTS] = {"hello\nworld\n", "one line, no final line feed"};
  for (int i = 0; i < CLIENTS; ++i) {
    std::istringstream lines(client(at, scripts[i]));
    for (std::string line; std::getline(lines, line);) fmt::print("client {} got {:?}\n", i, line);
  }
  server.join();
  close(listener);
  fmt::print("the server answered {} connections on a loopback port\n", served);
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "Error: {}\n", e.what());
    return 1;
  }
  return 0;
}
