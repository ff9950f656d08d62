// The page's side of the WebSocket, cut to what the benchmark needs: the
// upgrade request, masked binary messages out, messages in. It uses the same
// blocking loopback calls as the TCP phone (bench_socket.h), allocates nothing
// after the upgrade, and reads through a buffer of its own, so one receive
// usually brings a whole reply, as one receive_exact does on the TCP side.
// Either column of a comparison then pays the same client cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_socket.h"

namespace bench {

class PageSocket {
 public:
  PageSocket() = default;
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;
  ~PageSocket();

  // Connects to 127.0.0.1:port and asks for the upgrade of `target`
  // ("/ws?t=...&name=..."). The answer's HTTP status: 101 when upgraded,
  // 0 when there was none.
  int open(uint16_t port, const std::string& target);

  // `payload` as one final binary message from a client (masked, as the
  // protocol requires of every client frame). Built once, sent many times.
  static std::vector<uint8_t> binary_message(const std::vector<uint8_t>& payload);
  // `text` as one final text message (the page's Live commands).
  static std::vector<uint8_t> text_message(const std::string& text);

  bool send(const std::vector<uint8_t>& message) { return benchnet::send_all(s_, message.data(), message.size()); }

  // The next data message into `out`: its size, or -1 when the server closed
  // the connection, sent something malformed or a message beyond `capacity`.
  // A ping is answered and skipped. `text`, when given, tells a text message
  // (the page's news, a pong) from a binary one (a reply, a Live frame).
  long read_message(uint8_t* out, size_t capacity, bool* text = nullptr);

  void close();

 private:
  // At least `n` bytes buffered; false on close or failure.
  bool fill(size_t n);

  benchnet::Sock s_ = benchnet::kNoSocket;
  uint8_t buffer_[8192];
  size_t begin_ = 0, end_ = 0;
};

}  // namespace bench
