// The phone's side of the soak tests: raw loopback sockets (127.0.0.1 only),
// so a test can do what a well-behaved client never does (stop reading, cut a
// frame, flood a port) and see exactly what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soak {

// A socket handle that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes with a reset (RST) instead of an orderly end.
  void abort();

 private:
  int fd_ = -1;
};

// Connected TCP socket to 127.0.0.1:port; receive_buffer > 0 sets SO_RCVBUF
// before the connect (so the window it announces stays small).
Fd tcp_connect(uint16_t port, int receive_buffer = 0);
bool send_all(int fd, const std::vector<uint8_t>& bytes);
// Sends without waiting; the number of bytes the kernel took (0 when full).
size_t send_some(int fd, const uint8_t* data, size_t length);

enum class ReadResult { Ok, Closed, TimedOut };
ReadResult read_exact(int fd, uint8_t* buffer, size_t length, int ms);
// True when the server ends the connection (end of stream or reset) within `ms`.
bool closed_by_server(int fd, int ms);

// A picture request with op 3, which the server answers with the request
// itself: the proof that a connection is admitted and served. `tag` goes into
// the request's offset field and must come back.
std::vector<uint8_t> echo_frame(uint32_t tag);
// Sends the echo request and reads its 1056-byte reply.
ReadResult echo(int fd, uint32_t tag, int ms = 3000);
// Connects and proves admission with an echo, retrying while the server still
// turns phones away (its previous connection not yet ended) for up to `ms`.
Fd admitted_phone(uint16_t port, int ms = 3000);

// Datagram socket bound to 127.0.0.1 on an ephemeral port.
Fd udp_socket();
bool udp_send(int fd, const std::vector<uint8_t>& bytes, uint16_t port);
// One datagram within `ms`: its length, or -1.
int udp_receive(int fd, uint8_t* buffer, size_t size, int ms);

// A UDP port that was free a moment ago, with the four above it.
uint16_t free_udp_port_block();

}  // namespace soak
