/*
 * A small WebSocket client for the benchmarks: open sends the HTTP upgrade and returns the status
 * code, the message builders make masked frames for the caller to send, and read_message joins
 * fragments into one message. Received bytes wait in buffer_ between begin_ and end_, and fill
 * tops them up. Only the tail of a frame too large for the buffer goes straight to the caller's
 * memory. open has to come first, since it sets up the socket and leaves any early message bytes
 * buffered.
 */
#include "page_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Any key will do for masking; the server only undoes it.
constexpr uint8_t kMaskKey[4] = {0x37, 0xfa, 0x21, 0x3d};

// Both flags are the top bit, but of different bytes: kFinal of the first, kMasked of the second.
constexpr uint8_t kFinal = 0x80;
constexpr uint8_t kMasked = 0x80;
enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Builds one complete frame. The length takes 7 bits, or a marker of 126 or 127 followed by 2 or 8
// big-endian bytes: 300 bytes of payload give 126, 0x01, 0x2c, then the key.
std::vector<uint8_t> client_frame(uint8_t opcode, const uint8_t* payload, size_t size) {
  std::vector<uint8_t> f;
  f.push_back(kFinal | opcode);
  if (size < 126) {
    f.push_back(kMasked | uint8_t(size));
  } else if (size <= 0xffff) {
    f.push_back(kMasked | 126);
    f.push_back(uint8_t(size >> 8));
    f.push_back(uint8_t(size));
  } else {
    f.push_back(kMasked | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(uint8_t(uint64_t(size) >> shift));
  }
  f.insert(f.end(), kMaskKey, kMaskKey + 4);
  for (size_t i = 0; i < size; ++i) f.push_back(payload[i] ^ kMaskKey[i % 4]);
  return f;
}

}  // namespace

PageSocket::~PageSocket() { close(); }

void PageSocket::close() {
  if (s_ != benchnet::kNoSocket) benchnet::close(s_);
  s_ = benchnet::kNoSocket;
}

// Returns 0 when connecting, sending or reading the answer fails. Any other status leaves the
// socket open, so the caller compares with 101.
int PageSocket::open(uint16_t port, const std::string& target) {
  close();
  // Bytes left from an earlier connection must not be read as part of this answer.
  begin_ = end_ = 0;
  s_ = benchnet::tcp_connect(port);
  if (s_ == benchnet::kNoSocket) return 0;
  // The key is the protocol's own example; the answer's accept value is not
  // checked: the status line tells whether the server upgraded.
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!benchnet::send_all(s_, request.data(), request.size())) return 0;
  // Read up to the blank line that ends the answer's headers; anything after
  // it is already the first message and stays buffered.
  for (;;) {
    const char* text = reinterpret_cast<const char*>(buffer_);
    const void* end = nullptr;
    // i is the last of the four bytes compared. The scan restarts from the front after each
    // receive, so a blank line split between two receives is still found.
    for (size_t i = 3; i < end_ && !end; ++i)
      if (std::memcmp(text + i - 3, "\r\n\r\n", 4) == 0) end = text + i + 1;
    if (end) {
      begin_ = size_t(static_cast<const char*>(end) - text);
      // Nine characters of version and three digits make the 12 bytes needed.
      if (end_ < 12 || std::memcmp(text, "HTTP/1.1 ", 9) != 0) return 0;
      return std::atoi(std::string(text + 9, 3).c_str());
    }
    if (end_ == sizeof buffer_) return 0;
    int n = benchnet::receive(s_, buffer_ + end_, int(sizeof buffer_ - end_));
    if (n <= 0) return 0;
    end_ += size_t(n);
  }
}

std::vector<uint8_t> PageSocket::binary_message(const std::vector<uint8_t>& payload) {
  return client_frame(kBinary, payload.data(), payload.size());
}

std::vector<uint8_t> PageSocket::text_message(const std::string& text) {
  return client_frame(kText, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Makes n unread bytes available in one piece from begin_. It may move them to the front of
// buffer_, so pointers taken before a call are stale after it.
bool PageSocket::fill(size_t n) {
  if (n > sizeof buffer_) return false;
  if (begin_ + n > sizeof buffer_) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < n) {
    int got = benchnet::receive(s_, buffer_ + end_, int(sizeof buffer_ - end_));
    if (got <= 0) return false;
    end_ += size_t(got);
  }
  return true;
}

// Returns the size of the whole message, 0 for an empty one, or -1 on a close frame, a failed
// receive or an unexpected frame.
long PageSocket::read_message(uint8_t* out, size_t capacity, bool* text) {
  size_t size = 0;
  bool first = true;
  for (;;) {
    if (!fill(2)) return -1;
    const uint8_t b0 = buffer_[begin_], b1 = buffer_[begin_ + 1];
    const uint8_t opcode = b0 & 0x0f;
    const bool masked = (b1 & kMasked) != 0;
    // An unmasked 300-byte frame has a header of 2 + 2 = 4 bytes.
    size_t header = 2 + ((b1 & 0x7f) == 126 ? 2 : (b1 & 0x7f) == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (!fill(header)) return -1;
    const uint8_t* h = buffer_ + begin_;
    uint64_t length = b1 & 0x7f;
    if (length == 126) length = uint64_t(h[2]) << 8 | h[3];
    if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = length << 8 | h[2 + i];
    }
    // Subtracting on this side keeps a huge 64-bit length from wrapping in a sum.
    if (length > sizeof buffer_ - header) {
      // A frame beyond the buffer (a Live picture): what is buffered, then the
      // rest straight into `out`. The server's frames are never masked.
      if (masked || opcode != (first ? kBinary : kContinuation) || size + length > capacity) return -1;
      if (first && text) *text = false;
      first = false;
      begin_ += header;
      const size_t buffered = std::min(end_ - begin_, size_t(length));
      std::memcpy(out + size, buffer_ + begin_, buffered);
      begin_ += buffered;
      for (size_t got = buffered; got < length;) {
        // The cap keeps the count within int.
        const int n = benchnet::receive(s_, out + size + got, int(std::min<uint64_t>(length - got, 1 << 30)));
        if (n <= 0) return -1;
        got += size_t(n);
      }
      size += size_t(length);
      if (b0 & kFinal) return long(size);
      continue;
    }
    if (!fill(header + size_t(length))) return -1;
    // Computed only now, because the fill above may have moved the frame.
    uint8_t* payload = buffer_ + begin_ + header;
    if (masked) {
      const uint8_t* key = payload - 4;
      for (size_t i = 0; i < length; ++i) payload[i] ^= key[i % 4];
    }
    // The frame is consumed before its opcode is looked at, so each continue below starts at the
    // next one. The payload stays in place until the next fill.
    begin_ += header + size_t(length);
    if (opcode == kClose) return -1;
    // Control frames may arrive between fragments, so size and first are left alone here.
    if (opcode == kPing) {
      std::vector<uint8_t> pong = client_frame(kPong, payload, size_t(length));
      if (!benchnet::send_all(s_, pong.data(), pong.size())) return -1;
      continue;
    }
    if (opcode == kPong) continue;
    if (opcode != kBinary && opcode != kText && opcode != kContinuation) return -1;
    // The first frame must name a type and later ones must be continuations: kText without kFinal,
    // then kContinuation with it, is one message.
    if (first != (opcode != kContinuation)) return -1;
    if (first && text) *text = opcode == kText;
    first = false;
    if (size + length > capacity) return -1;
    std::memcpy(out + size, payload, size_t(length));
    size += size_t(length);
    if (b0 & kFinal) return long(size);
  }
}

}  // namespace bench
