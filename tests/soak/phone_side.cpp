/*
 * Each socket call here works on a loopback or wildcard address and reports failure through an
 * invalid Fd, false, -1 or a ReadResult, so callers have to check the result. Timed stream reads
 * go through read_exact(), which closed_by_server() and echo() share; admitted_phone() repeats
 * tcp_connect() and echo() until one connection answers. Fd owns its descriptor, while functions
 * taking a plain int only borrow it.
 */
#include "phone_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "phone_client.h"
#include "wire.h"

namespace soak {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  // Hang-up and error events count too, so the recv that follows can report them.
  return r > 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Fd::abort() {
  if (fd_ < 0) return;
  // Linger on with a time of 0 makes close() drop unsent data and send the reset, so it has to be
  // set before reset().
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  reset();
}

Fd tcp_connect(uint16_t port, int receive_buffer) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  if (receive_buffer > 0)
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

bool send_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

size_t send_some(int fd, const uint8_t* data, size_t length) {
  ssize_t n;
  do n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // A send error also gives 0.
  return n > 0 ? size_t(n) : 0;
}

ReadResult read_exact(int fd, uint8_t* buffer, size_t length, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t got = 0;
  while (got < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole read, not each piece. Less than a full millisecond left rounds
    // down to 0 and counts as timed out.
    if (left.count() <= 0 || !readable(fd, int(left.count()))) return ReadResult::TimedOut;
    ssize_t n = ::recv(fd, buffer + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadResult::Closed;
    got += size_t(n);
  }
  return ReadResult::Ok;
}

bool closed_by_server(int fd, int ms) {
  uint8_t byte;
  // A byte that arrives gives false, just as a timeout does.
  return read_exact(fd, &byte, 1, ms) == ReadResult::Closed;
}

std::vector<uint8_t> echo_frame(uint32_t tag) {
  return phone::message_frame(phone::picture_request_body(3, tag), 0);
}

ReadResult echo(int fd, uint32_t tag, int ms) {
  if (!send_all(fd, echo_frame(tag))) return ReadResult::Closed;
  uint8_t reply[REPLY_FRAME_SIZE];
  ReadResult r = read_exact(fd, reply, sizeof reply, ms);
  if (r != ReadResult::Ok) return r;
  static const uint8_t kHeader[12] = {0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x04, 0x14, 0, 0, 0, 0};
  // The tag is part of this body, so a reply to a request with another tag does not pass.
  const std::vector<uint8_t> body = phone::picture_request_body(3, tag);
  // Anything else in place of the echo means the stream is out of step.
  if (std::memcmp(reply, kHeader, sizeof kHeader) != 0 ||
      std::memcmp(reply + PACKET_HEADER_SIZE, body.data(), body.size()) != 0)
    return ReadResult::Closed;
  return ReadResult::Ok;
}

Fd admitted_phone(uint16_t port, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint32_t tag = 0x50000000;
  do {
    Fd fd = tcp_connect(port);
    // The deadline is checked only between attempts: at least one is made, and the last may run
    // past it by its own 2000 ms.
    if (fd.valid() && echo(fd.get(), ++tag, 2000) == ReadResult::Ok) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  return Fd();
}

Fd udp_socket() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(0);
  if (fd.valid() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

bool udp_send(int fd, const std::vector<uint8_t>& bytes, uint16_t port) {
  sockaddr_in a = loopback(port);
  ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n == ssize_t(bytes.size());
}

int udp_receive(int fd, uint8_t* buffer, size_t size, int ms) {
  if (!readable(fd, ms)) return -1;
  // Poll can report a datagram that the kernel then discards; MSG_DONTWAIT keeps recv from
  // blocking in that case. An empty datagram returns 0.
  ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
  return n < 0 ? -1 : int(n);
}

uint16_t free_udp_port_block() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    Fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
    socklen_t len = sizeof a;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t first = ntohs(a.sin_port);
    // From 65530 the loop below ends at p = 65535; from a higher start p would wrap to 0 before
    // reaching first + 5.
    if (first > 65530) continue;
    // The loop binds this port again, so the probe has to let go of it first.
    probe.reset();
    bool all_free = true;
    for (uint16_t p = first; p < first + 5 && all_free; ++p) {
      Fd hold(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_port = htons(p);
      all_free = ::bind(hold.get(), reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    }
    if (all_free) return first;
  }
  return 0;
}

}  // namespace soak
