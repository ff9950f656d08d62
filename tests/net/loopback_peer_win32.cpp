#include <winsock2.h>
#include <ws2tcpip.h>

#include "loopback_peer.h"

namespace loopback {

static void ensure_winsock() {
  static bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}

static sockaddr_in local(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

static int as_int(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

int tcp_connect(uint16_t port) {
  ensure_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in a = local(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return -1;
  }
  return as_int(s);
}

int tcp_connect_from(uint8_t last_octet, uint16_t port) {
  ensure_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in source = local(0);
  source.sin_addr.s_addr = htonl(0x7F000000u | last_octet);
  sockaddr_in a = local(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return -1;
  }
  return as_int(s);
}

int send_raw(int fd, const void* data, size_t length) {
  return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(data), static_cast<int>(length), 0);
}

int udp_open() {
  ensure_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = local(0);
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return -1;
  }
  return as_int(s);
}

int udp_send(int fd, const void* data, size_t length, uint16_t port) {
  sockaddr_in a = local(port);
  return ::sendto(static_cast<SOCKET>(fd), static_cast<const char*>(data), static_cast<int>(length), 0,
                  reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int udp_hold_exclusive(uint16_t port) {
  ensure_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return -1;
  }
  return as_int(s);
}

bool bind_with_reuse(uint16_t port, bool tcp) {
  ensure_winsock();
  SOCKET s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return false;
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::closesocket(s);
  return bound;
}

uint16_t free_udp_port() {
  int fd = udp_hold_exclusive(0);
  sockaddr_in a{};
  int len = sizeof a;
  ::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(static_cast<SOCKET>(fd));
  return ntohs(a.sin_port);
}

void close_fd(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }

bool no_delay(int fd) {
  DWORD on = 0;
  int size = sizeof on;
  return ::getsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &size) == 0 &&
         on != 0;
}

}  // namespace loopback
