// Winsock 2.2 behind phone_socket.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cstring>

#include "phone_socket.h"

#ifndef SIO_UDP_CONNRESET
// Defined here only when the SDK headers do not supply the control code.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace phone {
namespace {

// INVALID_SOCKET has all bits set, so it becomes -1 as an intptr_t. That is the empty value of
// SocketHandle, which lets valid() detect a failed socket() call.
SOCKET sock_of(const SocketHandle& s) { return static_cast<SOCKET>(s.get()); }

// Takes the address in network order, unchanged, and the port in host order.
sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// 1 ready, 0 timed out, -1 failed. `write` waits for writability (and the
// failure set, where a refused connect shows up), otherwise readability.
int wait_for(SOCKET s, bool write, int timeout_ms) {
  // select overwrites the sets it is given, so they are built afresh for each wait.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  // timeval wants seconds and microseconds: 3500 ms becomes 3 s and 500000 us.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument. Without the failure set, a refused connect would go
  // unnoticed until the timeout, because it never makes the socket writable.
  int r = write ? select(0, nullptr, &ready, &failed, &tv) : select(0, &ready, nullptr, &failed, &tv);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

bool set_blocking(SOCKET s, bool blocking) {
  // FIONBIO takes 1 for non-blocking, the reverse of the parameter.
  u_long mode = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

// Connection aborts and sends after a shutdown have their own Winsock codes; both count as Closed,
// like a reset.
NetResult from_error(int e) {
  switch (e) {
    case WSAECONNREFUSED:
      return NetResult::Refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
      return NetResult::Closed;
    case WSAETIMEDOUT:
      return NetResult::TimedOut;
    default:
      return NetResult::Failed;
  }
}

}  // namespace

// Winsock sockets are not C runtime file descriptors, so they need closesocket. The new handle may
// be -1, which leaves the object empty.
void SocketHandle::reset(intptr_t handle) {
  if (handle_ != -1) closesocket(static_cast<SOCKET>(handle_));
  handle_ = handle;
}

bool net_startup() {
  // Once per process; the library stays started until the process ends.
  static const bool started = [] {
    WSADATA data;
    // The result is kept in the static, so a failed start is not retried: later calls return the
    // same false.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

uint32_t loopback_address() { return htonl(INADDR_LOOPBACK); }
uint32_t broadcast_address() { return htonl(INADDR_BROADCAST); }

// The name lookup is a Winsock call, so net_startup must have succeeded before it.
bool resolve_ipv4(const std::string& host, uint32_t* address) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  addrinfo hints{};
  // With IPv4 results only, ai_addr can be read as a sockaddr_in below.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return true;
}

std::string ipv4_text(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  // Zero-filled, so a failed conversion gives an empty string.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

NetResult tcp_connect(uint32_t address, uint16_t port, int timeout_ms, SocketHandle* out) {
  SocketHandle s(static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return NetResult::Failed;
  // Needed for timeout_ms to apply: a blocking connect would return only when the system itself
  // gives up.
  if (!set_blocking(sock_of(s), false)) return NetResult::Failed;
  sockaddr_in sa = make_address(address, port);
  if (::connect(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = WSAGetLastError();
    // A non-blocking connect that is under way reports WSAEWOULDBLOCK here, where POSIX has
    // EINPROGRESS. Other codes are immediate failures.
    if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) return from_error(e);
    int w = wait_for(sock_of(s), true, timeout_ms);
    if (w == 0) return NetResult::TimedOut;
    if (w < 0) return NetResult::Failed;
    // The wait returns 1 for a finished connect and for a failed one alike; SO_ERROR separates
    // them, with 0 meaning connected.
    int error = 0;
    int len = sizeof error;
    if (getsockopt(sock_of(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
      return NetResult::Failed;
    if (error != 0) return from_error(error);
  }
  // Restored because send_all treats WSAEWOULDBLOCK as a failure and does not wait for buffer
  // space.
  if (!set_blocking(sock_of(s), true)) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult tcp_listen(uint32_t address, uint16_t port, SocketHandle* out) {
  SocketHandle s(static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return NetResult::Failed;
  // SO_REUSEADDR is not set as it is on POSIX: on Windows it would let a second socket bind a port
  // that is already in use.
  sockaddr_in sa = make_address(address, port);
  if (::bind(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  if (::listen(sock_of(s), 8) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult tcp_accept(const SocketHandle& listener, int timeout_ms, SocketHandle* out) {
  int w = wait_for(sock_of(listener), false, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  SOCKET s = ::accept(sock_of(listener), nullptr, nullptr);
  // SOCKET is unsigned, so a test for a negative value would never be true.
  if (s == INVALID_SOCKET) return NetResult::Failed;
  *out = SocketHandle(static_cast<intptr_t>(s));
  return NetResult::Ok;
}

// Binding without listening reserves the port, and the system answers connects to it with a reset,
// which tcp_connect reports as Refused.
NetResult tcp_bind_only(uint32_t address, SocketHandle* out) {
  SocketHandle s(static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return NetResult::Failed;
  sockaddr_in sa = make_address(address, 0);
  if (::bind(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult send_all(const SocketHandle& s, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // Winsock takes the length as an int, so one call sends at most 0x10000000 bytes (256 MiB).
    // 600 MiB goes out as 256, 256 and 88 if each call takes its full chunk.
    int chunk = length > 0x10000000 ? 0x10000000 : static_cast<int>(length);
    int n = ::send(sock_of(s), p, chunk, 0);
    if (n == SOCKET_ERROR) return from_error(WSAGetLastError());
    if (n == 0) return NetResult::Closed;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return NetResult::Ok;
}

NetResult shutdown_send(const SocketHandle& s) {
  // Only the sending side ends; receive_some can still read what the peer sends until it closes
  // too.
  return ::shutdown(sock_of(s), SD_SEND) == 0 ? NetResult::Ok : from_error(WSAGetLastError());
}

NetResult receive_some(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                       size_t* received) {
  int w = wait_for(sock_of(s), false, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  int n = ::recv(sock_of(s), static_cast<char*>(buffer), static_cast<int>(capacity), 0);
  // Zero is the peer's orderly close, provided capacity is above 0. A reset arrives as an error
  // and is also mapped to Closed.
  if (n == 0) return NetResult::Closed;
  if (n == SOCKET_ERROR) return from_error(WSAGetLastError());
  *received = static_cast<size_t>(n);
  return NetResult::Ok;
}

NetResult peek_state(const SocketHandle& s, int timeout_ms) {
  int w = wait_for(sock_of(s), false, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  char byte;
  // Taking the byte here would shift the stream for the next receive_some; MSG_PEEK leaves it in
  // place.
  int n = ::recv(sock_of(s), &byte, 1, MSG_PEEK);
  if (n == 0) return NetResult::Closed;
  if (n == SOCKET_ERROR) return from_error(WSAGetLastError());
  return NetResult::Ok;
}

NetResult udp_open(uint32_t address, uint16_t port, bool broadcast, SocketHandle* out) {
  SocketHandle s(static_cast<intptr_t>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
  if (!s.valid()) return NetResult::Failed;
  // Without this, an ICMP "port unreachable" from an earlier send (a discovery
  // port nobody listens on) fails the next receive with WSAECONNRESET.
  BOOL report = FALSE;
  DWORD returned = 0;
  // The result is not checked: the socket is still opened if the setting is not accepted.
  WSAIoctl(sock_of(s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
           nullptr);
  if (broadcast) {
    BOOL on = TRUE;
    // Broadcast sends fail with WSAEACCES unless this option is set.
    if (setsockopt(sock_of(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
      return NetResult::Failed;
  }
  sockaddr_in sa = make_address(address, port);
  if (::bind(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult udp_send_to(const SocketHandle& s, uint32_t address, uint16_t port, const void* data,
                      size_t length) {
  sockaddr_in sa = make_address(address, port);
  int n = ::sendto(sock_of(s), static_cast<const char*>(data), static_cast<int>(length), 0,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (n == SOCKET_ERROR) return from_error(WSAGetLastError());
  // A datagram goes out whole or not at all, so there is no loop for the rest as in send_all.
  return static_cast<size_t>(n) == length ? NetResult::Ok : NetResult::Failed;
}

NetResult udp_receive_from(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                           size_t* received, uint32_t* from_address, uint16_t* from_port) {
  int w = wait_for(sock_of(s), false, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  sockaddr_in sa{};
  int len = sizeof sa;
  int n = ::recvfrom(sock_of(s), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                     reinterpret_cast<sockaddr*>(&sa), &len);
  if (n == SOCKET_ERROR) {
    int e = WSAGetLastError();
    // The datagram did not fit: its bytes are gone, report it as oversized.
    if (e != WSAEMSGSIZE) return from_error(e);
    // Matches the POSIX result: with a 140-byte buffer, any larger datagram is reported as 141.
    // Winsock does not give the real length.
    n = static_cast<int>(capacity) + 1;
  }
  *received = static_cast<size_t>(n);
  *from_address = sa.sin_addr.s_addr;
  *from_port = ntohs(sa.sin_port);
  return NetResult::Ok;
}

uint16_t local_port(const SocketHandle& s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  // An unbound socket makes getsockname fail, which gives the 0 for an unknown port.
  if (getsockname(sock_of(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace phone
