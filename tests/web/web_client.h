// A browser's side of the endpoint, for tests: plain HTTP requests and a
// WebSocket page, always to 127.0.0.1, every wait bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace webtest {

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string contentType;
  std::string body;
};

HttpReply http_get(uint16_t port, const std::string& target);

class PageClient {
 public:
  PageClient();
  ~PageClient();

  // Connects and performs the WebSocket handshake for `target` ("/ws?t=...").
  // Returns the HTTP status of a refused handshake, 101 on success, 0 on no answer.
  int open(uint16_t port, const std::string& target);
  bool send_binary(const std::vector<uint8_t>& message);
  bool send_text(const std::string& message);
  // One binary message within `ms`; false when none came (closed: see
  // close_code()). Text messages met meanwhile are kept for read_text.
  bool read(std::vector<uint8_t>& message, int ms = 3000);
  // One text message within `ms` (the PC's own: "player N", "pad ...",
  // "rumble ..."); binary messages met meanwhile are kept for read.
  bool read_text(std::string& text, int ms = 3000);
  // The close code the server sent (0 when none).
  int close_code() const;
  bool closed() const;
  void close();
  // Ends the connection without the WebSocket's closing handshake, as a
  // page whose tab or phone vanished.
  void drop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webtest
