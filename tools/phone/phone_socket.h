// The few IPv4 socket operations the phone simulator needs, one narrow
// interface with a POSIX and a Winsock implementation beside it. Addresses are
// 32-bit numbers in network order, ports in host order. Every call reports its
// outcome as a NetResult; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace phone {

enum class NetResult {
  Ok,
  Refused,   // nothing listens on the port (TCP reset during connect)
  TimedOut,  // the wait ran out before anything happened
  Closed,    // the peer closed or reset the connection
  Failed,    // any other failure of the platform call
};

// Owns one socket handle; closes it exactly once.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(intptr_t handle) : handle_(handle) {}
  ~SocketHandle() { reset(); }
  SocketHandle(SocketHandle&& other) noexcept : handle_(other.release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  bool valid() const { return handle_ != -1; }
  intptr_t get() const { return handle_; }
  intptr_t release() {
    intptr_t h = handle_;
    handle_ = -1;
    return h;
  }
  void reset(intptr_t handle = -1);

 private:
  intptr_t handle_ = -1;
};

// Starts the platform's socket library once per process (Winsock); true when
// sockets can be used.
bool net_startup();

uint32_t loopback_address();   // 127.0.0.1
uint32_t broadcast_address();  // 255.255.255.255

// Dotted text or a host name to an IPv4 address (network order).
bool resolve_ipv4(const std::string& host, uint32_t* address);
std::string ipv4_text(uint32_t address);

// TCP. A connect that is refused reports Refused; one that gets no answer
// within timeout_ms reports TimedOut.
NetResult tcp_connect(uint32_t address, uint16_t port, int timeout_ms, SocketHandle* out);
// Listens on the given address and port (0: an ephemeral port).
NetResult tcp_listen(uint32_t address, uint16_t port, SocketHandle* out);
NetResult tcp_accept(const SocketHandle& listener, int timeout_ms, SocketHandle* out);
// A TCP socket bound to an ephemeral port that does not listen: connects to
// its port are refused while it stays open.
NetResult tcp_bind_only(uint32_t address, SocketHandle* out);

// Sends every byte, completing partial sends.
NetResult send_all(const SocketHandle& s, const void* data, size_t length);
// Ends the sending direction (the peer reads end of stream) and keeps
// receiving possible.
NetResult shutdown_send(const SocketHandle& s);
// Receives up to `capacity` bytes, waiting at most timeout_ms for the first
// one; *received gets the count on Ok. The peer's orderly close is Closed.
NetResult receive_some(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                       size_t* received);
// Waits at most timeout_ms for readability, then looks at the next byte
// without taking it: Ok (data waiting), Closed (end of stream or reset),
// TimedOut (nothing happened).
NetResult peek_state(const SocketHandle& s, int timeout_ms);

// UDP. A socket bound to `address`:`port` (0: ephemeral); `broadcast` allows
// sending to the broadcast address.
NetResult udp_open(uint32_t address, uint16_t port, bool broadcast, SocketHandle* out);
NetResult udp_send_to(const SocketHandle& s, uint32_t address, uint16_t port, const void* data,
                      size_t length);
// Waits at most timeout_ms for one datagram. A datagram larger than the
// buffer is reported with *received = capacity + 1 and its bytes are lost.
NetResult udp_receive_from(const SocketHandle& s, void* buffer, size_t capacity, int timeout_ms,
                           size_t* received, uint32_t* from_address, uint16_t* from_port);

// The local port a socket is bound to, 0 when unknown.
uint16_t local_port(const SocketHandle& s);

}  // namespace phone
