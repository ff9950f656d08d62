#include "socket_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "socket_platform.h"

int socket_trace_level = 0;
int socket_quiet_level = 0;

namespace {

bool g_started = false;  // first socket is made before any other service thread exists

void ensure_started() {
  if (g_started) return;
  if (!sockplat::startup()) {
    std::fputs("WSAStartup failed!\n", stderr);
    std::exit(-1);
  }
  g_started = true;
}

void tcp_error(const char* prefix) {
  std::fprintf(stderr, "%s: %s\n", prefix, sockplat::error_text(sockplat::last_error()));
}

void udp_error(const char* what) {
  if (socket_quiet_level > 2) return;
  int e = sockplat::last_error();
  std::printf("%s error %d : %s\n", what, e, sockplat::error_text(e));
  std::fflush(stdout);
}

}  // namespace

int socket_tcp_listen(uint16_t port) {
  ensure_started();
  int fd = sockplat::open_stream();
  if (fd == -1) {
    tcp_error("socket()");
    return -1;
  }
  const char* failed = nullptr;
  if (!sockplat::set_bind_options(fd))
    failed = "setsockopt()";
  else if (!sockplat::bind_ipv4(fd, 0, port))
    failed = "bind()";
  else if (!sockplat::listen_backlog(fd, 1))
    failed = "listen()";
  if (failed) {
    tcp_error(failed);
    sockplat::close_socket(fd);
    return -1;
  }
  return fd;
}

int socket_udp_bind(uint32_t address_be, uint16_t port, bool broadcast) {
  ensure_started();
  int fd = sockplat::open_datagram();
  if (fd == -1) {
    udp_error("socket");
    return -1;
  }
  const char* failed = nullptr;
  if (!sockplat::set_bind_options(fd))
    failed = "setsockopt";
  else if (!sockplat::bind_ipv4(fd, address_be, port))
    failed = "bind";
  else if (broadcast && !sockplat::set_broadcast(fd))
    failed = "setsockopt";
  if (failed) {
    udp_error(failed);
    sockplat::close_socket(fd);
    return -1;
  }
  return fd;
}

int socket_udp_bind_sole(const char* address_text, uint16_t port) {
  ensure_started();
  uint32_t address = 0;
  if (!sockplat::parse_ipv4(address_text, &address)) return -1;
  int fd = sockplat::open_datagram();
  if (fd == -1) return -1;
  if (!sockplat::set_sole_datagram_options(fd) || !sockplat::bind_ipv4(fd, address, port)) {
    // Closing may overwrite the error the caller reports: keep it.
    const int error = sockplat::last_error();
    sockplat::close_socket(fd);
    sockplat::set_last_error(error);
    return -1;
  }
  return fd;
}

int socket_check_fd(int fd, int ms) {
  if (fd <= 0) {
    if (socket_trace_level >= 2) std::fprintf(stderr, "ERROR: invalid fd in check_fd %d\n", fd);
    return -1;
  }
  for (;;) {
    sockplat::WaitError error;
    int r = sockplat::wait_readable(fd, ms == 0 ? -1 : ms, &error);
    if (r >= 0) return r;
    switch (error) {
      case sockplat::WaitError::interrupted:
        if (socket_trace_level >= 2) std::fprintf(stderr, "%s: EINTR\n", "socket_check_fd");
        continue;
      case sockplat::WaitError::would_block:
        if (socket_trace_level >= 2) std::fprintf(stderr, "%s: EAGAIN\n", "socket_check_fd");
        return -1;
      default:
        if (socket_trace_level >= 2)
          std::fprintf(stderr, "%s: select failed: %s\n", "socket_check_fd",
                       sockplat::error_text(sockplat::last_error()));
        return -1;
    }
  }
}

int socket_receive_timeout(int fd, void* buffer, int wanted, int ms) {
  // Bytes that are queued already (a body behind its header, the next frame
  // under load) are taken without the readiness wait, which would return at
  // once. A failure is reported as the wait-then-receive would report it; an
  // empty queue or the end of the stream goes the usual way.
  if (fd > 0 && wanted > 0) {
    int n = sockplat::receive_now(fd, buffer, wanted);
    if (n > 0) return n;
    if (n == -1) {
      int e = sockplat::last_error();
      return e > 0 ? -e : -1;
    }
  }
  int n = socket_check_fd(fd, ms);
  if (n <= 0) return n;
  n = sockplat::receive(fd, buffer, wanted);
  if (n == 0) {
    if (socket_trace_level >= 3)
      std::fprintf(stderr, "%s: fd=%d recv returned 0\n", "socket_receive_timeout", fd);
    return SOCKET_PEER_CLOSED;
  }
  if (n < 0) {
    int e = sockplat::last_error();
    return e > 0 ? -e : -1;
  }
  return n;
}

int socket_address(int fd, uint16_t* port) {
  uint16_t p = 0;
  if (!sockplat::local_port(fd, &p)) {
    std::fprintf(stderr, "%s: fd=%d getsockname error\n", "socket_address", fd);
    return -1;
  }
  if (port) *port = p;
  return 0;
}

int socket_accept(int listener, uint16_t* port, char* address_text) {
  uint32_t address = 0;
  uint16_t p = 0;
  int fd = sockplat::accept_peer(listener, &address, &p);
  if (fd <= 0) return fd;
  *port = p;
  sockplat::format_ipv4(address, address_text);
  return fd;
}

int socket_send_to(const void* packet, const char* address_text, int fd, uint16_t port) {
  uint32_t address = 0;
  if (!sockplat::parse_ipv4(address_text, &address)) {
    if (socket_quiet_level <= 2) {
      std::printf("WSAStringToAddress error : %d\n", sockplat::last_error());
      std::fflush(stdout);
    }
    return -1;
  }
  int n = sockplat::send_datagram(fd, packet, 140, address, port);
  if (n != 140) udp_error("sendto");
  return n;
}

int socket_send_datagram(int fd, const void* data, int length, const char* address_text, uint16_t port) {
  uint32_t address = 0;
  if (!sockplat::parse_ipv4(address_text, &address)) return -1;
  return sockplat::send_datagram(fd, data, length, address, port);
}

int socket_receive_from(int fd, void* buffer, int size, uint16_t* port, char* address_text) {
  uint32_t address = 0;
  uint16_t p = 0;
  int n = sockplat::receive_datagram(fd, buffer, size, &address, &p);
  if (n < 0 && n != sockplat::DATAGRAM_TOO_LONG) return -1;
  if (address_text) sockplat::format_ipv4(address, address_text);
  if (port) *port = p;
  return n < 0 ? -1 : n;
}

int socket_send_all(int fd, const void* data, int length, int ms) {
  const auto* bytes = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    int n = ms < 0 ? sockplat::send(fd, bytes + sent, length - sent)
                   : sockplat::send_within(fd, bytes + sent, length - sent, ms);
    if (n == sockplat::SEND_NO_PROGRESS) return SOCKET_SEND_STALLED;
    if (n <= 0) return n;
    sent += n;
  }
  return sent;
}

int socket_last_error() { return sockplat::last_error(); }

const char* socket_error_text(int code) { return sockplat::error_text(code); }

void socket_close(int fd) { sockplat::close_socket(fd); }

void socket_wake(int fd) { sockplat::wake_socket(fd); }

void socket_release_woken(int fd) { sockplat::release_woken_socket(fd); }
