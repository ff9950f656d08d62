/*
 * The same blocking loopback calls over Winsock, giving callers the results the POSIX side gives.
 * Native SOCKET handles are converted at the edges, so callers compare against kNoSocket alone.
 * startup() has to succeed before any other call here, because Winsock refuses socket calls until
 * then.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "bench_socket.h"

namespace benchnet {
namespace {

SOCKET raw(Sock s) { return static_cast<SOCKET>(s); }
// INVALID_SOCKET is an unsigned value with all bits set, so it is mapped to kNoSocket by name
// rather than left to a cast.
Sock wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<Sock>(s); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Valid once the socket is bound; a bind to port 0 has then been given its real number. Returns 0
// on failure.
uint16_t bound_port(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

bool startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Sock tcp_listen(uint16_t* port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a = loopback(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  *port = bound_port(s);
  return wrap(s);
}

void set_nodelay(Sock s) {
  BOOL one = TRUE;
  ::setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// The accepted socket gets TCP_NODELAY too, so small replies are not held back either.
Sock tcp_accept(Sock listener) {
  Sock s = wrap(::accept(raw(listener), nullptr, nullptr));
  if (s != kNoSocket) set_nodelay(s);
  return s;
}

Sock tcp_connect(uint16_t port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  set_nodelay(wrap(s));
  return wrap(s);
}

// Winsock reports failure as SOCKET_ERROR, which is -1, so the result already fits the
// negative-on-failure rule.
int receive(Sock s, void* buffer, int capacity) {
  return ::recv(raw(s), static_cast<char*>(buffer), capacity, 0);
}

bool receive_exact(Sock s, void* buffer, int length) {
  auto* p = static_cast<char*>(buffer);
  while (length > 0) {
    int n = receive(s, p, length);
    // Zero means the peer closed before the full length arrived, so a partial message counts as a
    // failure.
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

// One call may take only part of the data, so the rest is offered again from where it stopped.
bool send_all(Sock s, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    int n = ::send(raw(s), p, static_cast<int>(length), 0);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The port is read as the wish and written back as the port really bound; on failure it keeps its
// old value.
Sock udp_bind(uint16_t* port) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in a = loopback(*port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  *port = bound_port(s);
  return wrap(s);
}

bool udp_send(Sock s, uint16_t port, const void* data, size_t length) {
  sockaddr_in a = loopback(port);
  int n = ::sendto(raw(s), static_cast<const char*>(data), static_cast<int>(length), 0,
                   reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n == static_cast<int>(length);
}

// A datagram longer than capacity makes recv fail on Winsock, so it comes back negative rather
// than shortened.
int udp_receive(Sock s, void* buffer, int capacity) {
  return ::recv(raw(s), static_cast<char*>(buffer), capacity, 0);
}

// The shutdown comes first to end a receive blocked on another thread. kNoSocket is ignored, so a
// socket that was never opened may be passed.
void close(Sock s) {
  if (s == kNoSocket) return;
  ::shutdown(raw(s), SD_BOTH);
  ::closesocket(raw(s));
}

}  // namespace benchnet
