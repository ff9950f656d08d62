/*
 * Blocking IPv4 loopback sockets over the POSIX calls, with the descriptor carried in a Sock.
 * Binding asks the kernel for a free port and reports it back, and the caller hands that port to
 * the connecting or sending side. Accepts, receives and sends that a signal interrupts are
 * retried, so a signal does not pass for a lost connection.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_socket.h"

namespace benchnet {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Asks the socket itself, since after a bind to port 0 only the kernel knows the number. Returns 0
// on failure.
uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

// POSIX sockets need no setup; this keeps callers the same on both platforms.
bool startup() { return true; }

Sock tcp_listen(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  *port = bound_port(fd);
  return fd;
}

// Turns off Nagle's algorithm, which could hold a small frame back until earlier data is
// acknowledged and so distort latencies.
void set_nodelay(Sock s) {
  int one = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Sock tcp_accept(Sock listener) {
  int fd;
  do fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoSocket;
  set_nodelay(fd);
  return fd;
}

Sock tcp_connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  set_nodelay(fd);
  return fd;
}

int receive(Sock s, void* buffer, int capacity) {
  ssize_t n;
  do n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0);
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

// TCP may split a message: 1056 bytes can arrive as 1000 and then 56. A length of 0 succeeds
// without touching the socket.
bool receive_exact(Sock s, void* buffer, int length) {
  auto* p = static_cast<char*>(buffer);
  while (length > 0) {
    int n = receive(s, p, length);
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

bool send_all(Sock s, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would end
    // the process.
    ssize_t n = ::send(static_cast<int>(s), p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

Sock udp_bind(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in a = loopback(*port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  *port = bound_port(fd);
  return fd;
}

bool udp_send(Sock s, uint16_t port, const void* data, size_t length) {
  sockaddr_in a = loopback(port);
  ssize_t n;
  do n = ::sendto(static_cast<int>(s), data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(length);
}

// An empty datagram gives 0, which is no close here. One longer than capacity is cut to fit.
int udp_receive(Sock s, void* buffer, int capacity) {
  ssize_t n;
  do n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0);
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

// The shutdown wakes a thread blocked on the socket, which a plain close need not do. Close a
// socket once only, as its number may be reused.
void close(Sock s) {
  if (s == kNoSocket) return;
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

}  // namespace benchnet
