// BSD sockets behind phone_socket.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "phone_socket.h"

namespace phone {
namespace {

// The handle class stores an intptr_t so that one type can hold both platforms' handles; here it
// came from an int descriptor, so narrowing it back loses nothing.
int fd_of(const SocketHandle& s) { return static_cast<int>(s.get()); }

// The address is already in network order and is copied as it is; only the port is swapped. Port
// 6400 (0x1900) goes out as the bytes 19 00.
sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// 1 readable/writable, 0 timed out, -1 failed. Restarts after signals.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // poll also reports errors and hang-ups nobody asked for, so 1 means the next call will not
    // block, not that it will succeed. The recv or SO_ERROR query after the wait finds the real
    // outcome.
    return r > 0 ? 1 : 0;
  }
}

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Changes only the O_NONBLOCK bit, because F_SETFL replaces the whole set of status flags.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// EPIPE is what a send gets once the connection is gone, so it counts as Closed just like a reset.
NetResult from_errno(int e) {
  switch (e) {
    case ECONNREFUSED:
      return NetResult::Refused;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
      return NetResult::Closed;
    case ETIMEDOUT:
      return NetResult::TimedOut;
    default:
      return NetResult::Failed;
  }
}

}  // namespace

// The destructor and move assignment both come through here. A moved-from handle was set to -1 by
// release(), so its descriptor is not closed a second time.
void SocketHandle::reset(intptr_t handle) {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = handle;
}

bool net_startup() { return true; }

uint32_t loopback_address() { return htonl(INADDR_LOOPBACK); }
uint32_t broadcast_address() { return htonl(INADDR_BROADCAST); }

bool resolve_ipv4(const std::string& host, uint32_t* address) {
  in_addr a{};
  // Dotted text is converted directly; other input goes on to the name lookup, which may block.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in valid. Only
  // the first result is used.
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
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

NetResult tcp_connect(uint32_t address, uint16_t port, int timeout_ms, SocketHandle* out) {
  // socket() fails with -1, which is also the empty handle value, so valid() doubles as the error
  // check. Each early return below closes the socket through the destructor.
  SocketHandle s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) return NetResult::Failed;
  // Non-blocking mode makes connect return at once, so the wait is bounded by timeout_ms and not
  // by the system's own, often much longer, limit.
  if (!set_blocking(fd_of(s), false)) return NetResult::Failed;
  sockaddr_in sa = make_address(address, port);
  if (::connect(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return from_errno(errno);
    int w = wait_for(fd_of(s), POLLOUT, timeout_ms);
    if (w == 0) return NetResult::TimedOut;
    if (w < 0) return NetResult::Failed;
    // Writability only says that the attempt has ended. SO_ERROR tells how: 0 is connected,
    // ECONNREFUSED becomes Refused.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return NetResult::Failed;
    if (error != 0) return from_errno(error);
  }
  // The other calls rely on a blocking socket: left non-blocking, a full send buffer would make
  // send_all return Failed with EAGAIN.
  if (!set_blocking(fd_of(s), true)) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult tcp_listen(uint32_t address, uint16_t port, SocketHandle* out) {
  SocketHandle s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) return NetResult::Failed;
  int on = 1;
  // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT. The
  // result is ignored because bind reports a port that cannot be had.
  setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = make_address(address, port);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  if (::listen(fd_of(s), 8) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult tcp_accept(const SocketHandle& listener, int timeout_ms, SocketHandle* out) {
  // A listening socket becomes readable when a connection is waiting to be accepted.
  int w = wait_for(fd_of(listener), POLLIN, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  int fd = ::accept(fd_of(listener), nullptr, nullptr);
  if (fd < 0) return NetResult::Failed;
  *out = SocketHandle(fd);
  return NetResult::Ok;
}

NetResult tcp_bind_only(uint32_t address, SocketHandle* out) {
  SocketHandle s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) return NetResult::Failed;
  // Port 0 lets the system pick a free port; local_port then tells which one.
  sockaddr_in sa = make_address(address, 0);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult send_all(const SocketHandle& s, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns the SIGPIPE of a broken connection, which would end the process by
    // default, into an EPIPE error.
    ssize_t n = ::send(fd_of(s), p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? NetResult::Closed : from_errno(errno);
    // If send takes 1000 bytes of a 1056-byte frame, the next round starts at byte 1000 with 56
    // left.
    p += n;
    length -= static_cast<size_t>(n);
  }
  return NetResult::Ok;
}

NetResult shutdown_send(const SocketHandle& s) {
  return ::shutdown(fd_of(s), SHUT_WR) == 0 ? NetResult::Ok : from_errno(errno);
}

NetResult receive_some(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                       size_t* received) {
  int w = wait_for(fd_of(s), POLLIN, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  for (;;) {
    // Returns whatever has arrived, possibly less than capacity, so a caller that needs a whole
    // frame must call again. Capacity must be above 0, since a zero-byte read would look like a
    // close.
    ssize_t n = ::recv(fd_of(s), buffer, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return NetResult::Closed;
    if (n < 0) return from_errno(errno);
    *received = static_cast<size_t>(n);
    return NetResult::Ok;
  }
}

NetResult peek_state(const SocketHandle& s, int timeout_ms) {
  int w = wait_for(fd_of(s), POLLIN, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  char byte;
  for (;;) {
    // MSG_PEEK leaves the byte queued, so the next receive_some still gets it.
    ssize_t n = ::recv(fd_of(s), &byte, 1, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return NetResult::Closed;
    if (n < 0) return from_errno(errno);
    return NetResult::Ok;
  }
}

NetResult udp_open(uint32_t address, uint16_t port, bool broadcast, SocketHandle* out) {
  SocketHandle s(::socket(AF_INET, SOCK_DGRAM, 0));
  if (!s.valid()) return NetResult::Failed;
  if (broadcast) {
    int on = 1;
    // Without SO_BROADCAST the system refuses sends to 255.255.255.255.
    if (setsockopt(fd_of(s), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return NetResult::Failed;
  }
  sockaddr_in sa = make_address(address, port);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return NetResult::Failed;
  *out = std::move(s);
  return NetResult::Ok;
}

NetResult udp_send_to(const SocketHandle& s, uint32_t address, uint16_t port, const void* data,
                      size_t length) {
  sockaddr_in sa = make_address(address, port);
  for (;;) {
    ssize_t n = ::sendto(fd_of(s), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                         sizeof sa);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return from_errno(errno);
    return static_cast<size_t>(n) == length ? NetResult::Ok : NetResult::Failed;
  }
}

NetResult udp_receive_from(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                           size_t* received, uint32_t* from_address, uint16_t* from_port) {
  int w = wait_for(fd_of(s), POLLIN, timeout_ms);
  if (w == 0) return NetResult::TimedOut;
  if (w < 0) return NetResult::Failed;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  for (;;) {
    // MSG_TRUNC makes the result the datagram's real length.
    ssize_t n = ::recvfrom(fd_of(s), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa),
                           &len);
    if (n < 0 && errno == EINTR) continue;
    // Unlike on TCP, a result of 0 is no close but an empty datagram, reported as Ok with
    // *received 0.
    if (n < 0) return from_errno(errno);
    // With a 140-byte buffer, a 200-byte datagram yields 141 and an exact fit yields 140, so
    // *received > capacity marks the oversized case.
    size_t got = static_cast<size_t>(n);
    *received = got > capacity ? capacity + 1 : got;
    *from_address = sa.sin_addr.s_addr;
    *from_port = ntohs(sa.sin_port);
    return NetResult::Ok;
  }
}

uint16_t local_port(const SocketHandle& s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // For a socket bound to port 0 this gives the port the system chose.
  if (getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace phone
