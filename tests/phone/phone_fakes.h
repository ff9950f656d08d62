// Loopback stand-ins for the server, for the client tests: a TCP acceptor
// that runs a scripted conversation with one phone, a picture store that
// answers snapshot and chunk requests the way the server does, and a helper
// to read what a phone sent. Everything binds 127.0.0.1.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone_socket.h"
#include "wire.h"

namespace fakes {

// Reads exactly n bytes (completing partial reads); false on close or time-out.
bool read_exact(const phone::SocketHandle& s, size_t n, std::vector<uint8_t>* out, int timeout_ms = 3000);
// Reads everything until the peer closes.
std::vector<uint8_t> read_until_closed(const phone::SocketHandle& s, int timeout_ms = 3000);

struct Frame {
  PacketHeader header{};
  std::vector<uint8_t> body;  // wire form
};
// One message frame: 12-byte header, then bodyLength body bytes.
bool read_frame(const phone::SocketHandle& s, Frame* frame, int timeout_ms = 3000);

// A 1056-byte reply frame carrying a 1044-byte wire body (shorter bodies are
// zero-extended).
std::vector<uint8_t> reply_frame(const std::vector<uint8_t>& wire_body, uint32_t magic = PACKET_MAGIC,
                                 uint32_t body_length = MAX_BODY_LENGTH);

// Accepts one connection on an ephemeral loopback port and hands it to
// `serve` on a thread of its own; the destructor waits for that thread.
class FakeControlServer {
 public:
  using Serve = std::function<void(phone::SocketHandle&)>;
  explicit FakeControlServer(Serve serve);
  ~FakeControlServer();
  uint16_t port() const { return port_; }
  bool accepted() const { return accepted_.load(); }

 private:
  phone::SocketHandle listener_;
  uint16_t port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

// The server's picture transfer over a known buffer: op 1 answers the size,
// op 2 up to 1024 bytes at the requested offset, any other op its request.
// Records the offsets of the chunk requests.
struct PictureStore {
  std::vector<uint8_t> picture;
  std::vector<uint32_t> chunk_offsets;
  int snapshots = 0;

  // Builds the reply body (wire form) for one request body (wire form).
  std::vector<uint8_t> answer(const std::vector<uint8_t>& request);
  // Serves requests on `s` until the peer closes. `piece` > 0 sends each
  // reply in pieces of that many bytes, with a short pause in between.
  void serve(const phone::SocketHandle& s, size_t piece = 0);
};

std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed);

// A UDP socket on an ephemeral loopback port.
struct UdpPeer {
  phone::SocketHandle socket;
  uint16_t port = 0;
  UdpPeer();
  // One datagram, or an empty vector after timeout_ms.
  std::vector<uint8_t> receive(int timeout_ms = 3000, uint32_t* from = nullptr, uint16_t* from_port = nullptr);
  void send_to(uint16_t to_port, const std::vector<uint8_t>& bytes);
};

// A file in the working directory, removed when the object goes.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  std::vector<uint8_t> bytes() const;
  bool exists() const;
};

}  // namespace fakes
