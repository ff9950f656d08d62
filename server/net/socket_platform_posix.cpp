#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socket_platform.h"

namespace sockplat {

bool startup() { return true; }

int last_error() { return errno; }
void set_last_error(int code) { errno = code; }

const char* error_text(int code) { return std::strerror(code); }

int open_stream() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }
int open_datagram() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

static bool set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A restarted server binds its ports again at once, past TIME_WAIT.
bool set_bind_options(int fd) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1); }
bool set_broadcast(int fd) { return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1); }
bool set_sole_datagram_options(int) { return true; }

static sockaddr_in make_address(uint32_t address_be, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address_be;
  a.sin_port = htons(port);
  return a;
}

bool bind_ipv4(int fd, uint32_t address_be, uint16_t port) {
  sockaddr_in a = make_address(address_be, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen_backlog(int fd, int backlog) { return ::listen(fd, backlog) == 0; }

// poll, not select: select cannot wait on descriptors of 1024 or more.
int wait_readable(int fd, int ms, WaitError* error) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, ms < 0 ? -1 : ms);
  if (r >= 0) {
    *error = WaitError::none;
    if (r == 1 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      *error = WaitError::other;
      return -1;
    }
    return r > 0 ? 1 : 0;
  }
  *error = errno == EINTR ? WaitError::interrupted
           : (errno == EAGAIN || errno == EWOULDBLOCK) ? WaitError::would_block
                                                       : WaitError::other;
  return -1;
}

int receive(int fd, void* buffer, int wanted) {
  ssize_t n;
  do n = ::recv(fd, buffer, static_cast<size_t>(wanted), 0);
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int receive_now(int fd, void* buffer, int wanted) {
  ssize_t n;
  do n = ::recv(fd, buffer, static_cast<size_t>(wanted), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // A handle that is not an open socket is left to the waiting path, which
  // reports it its own way; nothing has been consumed.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF || errno == ENOTSOCK))
    return RECEIVE_NOTHING_QUEUED;
  return static_cast<int>(n);
}

int send(int fd, const void* data, int length) {
  ssize_t n;
  do n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int send_within(int fd, const void* data, int length, int ms) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return SEND_NO_PROGRESS;
    ssize_t n;
    do n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    // Room announced but taken by nothing we sent: wait again (rare).
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return static_cast<int>(n);
  }
}

int accept_peer(int listener, uint32_t* address_be, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd;
  do fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd > 0) {
    *address_be = a.sin_addr.s_addr;
    *port = ntohs(a.sin_port);
    // Frames are small and latency-bound: do not hold them back for coalescing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool local_port(int fd, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *port = ntohs(a.sin_port);
  return true;
}

int send_datagram(int fd, const void* data, int length, uint32_t address_be, uint16_t port) {
  sockaddr_in a = make_address(address_be, port);
  return static_cast<int>(::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int receive_datagram(int fd, void* buffer, int size, uint32_t* address_be, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ssize_t n;
  // MSG_TRUNC reports the datagram's real length, so an oversized one is
  // refused as Winsock refuses it, instead of arriving cut short.
  do n = ::recvfrom(fd, buffer, static_cast<size_t>(size), MSG_TRUNC,
                    reinterpret_cast<sockaddr*>(&a), &len);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  *address_be = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  if (n > size) {
    errno = EMSGSIZE;
    return DATAGRAM_TOO_LONG;
  }
  return static_cast<int>(n);
}

bool parse_ipv4(const char* text, uint32_t* address_be) {
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  *address_be = a.s_addr;
  return true;
}

void format_ipv4(uint32_t address_be, char* out) {
  in_addr a{};
  a.s_addr = address_be;
  if (!::inet_ntop(AF_INET, &a, out, 16)) out[0] = '\0';
}

void close_socket(int fd) { ::close(fd); }

void wake_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

void release_woken_socket(int fd) { ::close(fd); }

}  // namespace sockplat
