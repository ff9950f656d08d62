// The control connection's byte stream, through the real connection loop
// (control_connection_serve) over a scripted ConnectionIo.
//
// Input: [mode:1][stream length:2, big-endian][stream][script...]
//   Mode bit 1: chaos (below). Mode bit 2: the stream is read through the
//   connection thread's read-ahead buffer, as the real thread reads it.
//   The stream is what the phone sends. The script decides, receive by
//   receive, how many bytes arrive (any split of the stream) and, in chaos
//   mode (odd mode byte), time-outs, failures, slow pieces and the service
//   being stopped under the connection. An exhausted script delivers the rest
//   whole; the end of the stream is the phone closing its side.
//
// Checked: every receive asks for 1..1044 bytes with a positive time limit
// (0 would mean "wait forever"); replies are whole 1056-byte frames with the
// fixed header; the link states are RECEIVING first and DISCONNECTED last,
// once each; the socket is closed (or, after a stop, released) exactly once
// and the slot ends free. In clean mode (no time-outs or failures) the bodies
// dispatched are exactly the frames a plain reading of the stream finds, in
// order, each converted back to its received bytes, and every picture body is
// echoed in its reply.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control_connection.h"
#include "dispatcher.h"
#include "fuzz_support.h"
#include "link_state.h"
#include "socket_util.h"
#include "wire.h"

namespace {

constexpr int kFd = 7;

struct Script {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  // 0xFF when exhausted: deliver whole, no event.
  uint8_t next() { return at < size ? bytes[at++] : 0xFF; }
};

struct Session {
  std::vector<uint8_t> stream;
  size_t pos = 0;
  Script script;
  bool chaos = false;
  int64_t clock = 0;
  int closes = 0;
  int receives = 0;
  int receive_limit = 0;
  int max_wanted = static_cast<int>(MAX_BODY_LENGTH);
  ConnectionSlot* slot = nullptr;
  std::vector<std::vector<uint8_t>> bodies;   // as dispatched, converted back to wire form
  std::vector<std::vector<uint8_t>> replies;  // as sent
  std::vector<int> states;
};

Session* g_session = nullptr;

int fake_receive(void* context, int fd, void* buffer, int wanted, int ms) {
  auto& s = *static_cast<Session*>(context);
  FUZZ_CHECK(fd == kFd);
  FUZZ_CHECK(wanted > 0 && wanted <= s.max_wanted);
  FUZZ_CHECK(ms > 0);
  FUZZ_CHECK(++s.receives <= s.receive_limit);  // the loop makes progress

  uint8_t c = s.script.next();
  if (s.chaos) {
    if (c < 16) {  // nothing arrives within the limit
      s.clock += ms;
      return 0;
    }
    if (c < 20) return -104;  // connection reset
    if (c < 24) {
      // The stop path takes the socket out of the slot and wakes it; the
      // connection's own receive then fails.
      s.slot->peerSocket.exchange(-1);
      return -9;
    }
    if (c < 48) s.clock += int64_t(c) * 700;  // a slow piece
  }
  if (s.pos == s.stream.size()) return SOCKET_PEER_CLOSED;
  size_t left = s.stream.size() - s.pos;
  size_t n = std::min(left, size_t(wanted));
  if (c != 0xFF) n = std::min(n, size_t(1 + c % 61));
  std::memcpy(buffer, s.stream.data() + s.pos, n);
  s.pos += n;
  return static_cast<int>(n);
}

int fake_send_all(void* context, int fd, const void* data, int length, int) {
  auto& s = *static_cast<Session*>(context);
  FUZZ_CHECK(fd == kFd);
  const auto* bytes = static_cast<const uint8_t*>(data);
  s.replies.emplace_back(bytes, bytes + length);
  return length;
}

int64_t fake_now(void* context) { return static_cast<Session*>(context)->clock; }

// Closing a socket still in the slot, or releasing one the stop path took:
// either way the socket's one end.
void fake_close(void* context, int fd) {
  auto& s = *static_cast<Session*>(context);
  FUZZ_CHECK(fd == kFd);
  ++s.closes;
}

int32_t record_state(int32_t code, const char*) {
  g_session->states.push_back(code);
  return 0;
}

int32_t recording_dispatcher(uint8_t* body) {
  std::vector<uint8_t> wire(body, body + MAX_BODY_LENGTH);
  body_to_network(wire.data());
  g_session->bodies.push_back(std::move(wire));
  return dispatch_message_body(body);
}

// The handlers only look at their payload; ASan sees any read out of the body.
volatile uint8_t g_sink;
void touch_payload(uint8_t* payload) {
  uint8_t x = 0;
  for (size_t i = 0; i < MAX_BODY_LENGTH - 2; ++i) x ^= payload[i];
  g_sink = x;
}

// The frames a plain reading of the stream finds: whole headers, the right
// magic, a body length of 1..1044 and the whole body present.
std::vector<std::vector<uint8_t>> frames_in(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> bodies;
  size_t pos = 0;
  while (stream.size() - pos >= PACKET_HEADER_SIZE) {
    PacketHeader h = header_from_wire(stream.data() + pos);
    pos += PACKET_HEADER_SIZE;
    if (h.magic != PACKET_MAGIC || h.bodyLength > MAX_BODY_LENGTH || h.bodyLength == 0) continue;
    if (stream.size() - pos < h.bodyLength) break;
    bodies.emplace_back(stream.begin() + long(pos), stream.begin() + long(pos + h.bodyLength));
    pos += h.bodyLength;
  }
  return bodies;
}

bool zero_from(const std::vector<uint8_t>& v, size_t from) {
  return std::all_of(v.begin() + long(from), v.end(), [](uint8_t b) { return b == 0; });
}

void check_reply(const std::vector<uint8_t>& reply) {
  static const uint8_t kHeader[12] = {0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x04, 0x14, 0, 0, 0, 0};
  FUZZ_CHECK(reply.size() == REPLY_FRAME_SIZE);
  FUZZ_CHECK(std::memcmp(reply.data(), kHeader, sizeof kHeader) == 0);
  FUZZ_CHECK(reply[12] == 0x00 && reply[13] == 0x06);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  set_message_handler(MSG_TYPE_KEY, touch_payload);
  set_message_handler(MSG_TYPE_PAD, touch_payload);
  set_message_handler(MSG_TYPE_PICTURE, touch_payload);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Session s;
  s.chaos = (data[0] & 1) != 0;
  size_t length = std::min(size - 3, size_t(load_be16(data + 1)));
  s.stream.assign(data + 3, data + 3 + length);
  s.script.bytes = data + 3 + length;
  s.script.size = size - 3 - length;
  // Every receive takes a byte or a time-out; three empty header reads end it.
  s.receive_limit = int(length) + 4 * int(s.script.size) + 16;

  ConnectionSlot slot;
  slot.peerSocket.store(kFd);
  slot.dispatcher = recording_dispatcher;
  slot.notifier = record_state;
  s.slot = &slot;
  g_session = &s;

  ConnectionIo io{&s, fake_receive, fake_send_all, fake_now, fake_close, fake_close};
  ReadAhead ahead;
  if (data[0] & 2) {
    io = read_ahead_io(ahead, io);
    s.max_wanted = static_cast<int>(sizeof ahead.bytes);
  }
  FUZZ_CHECK(control_connection_serve(&slot, slot.peerSocket.load(), io) == 0);

  FUZZ_CHECK(s.closes == 1);
  FUZZ_CHECK(slot.peerSocket.load() == -1);
  FUZZ_CHECK(s.states.size() == 2);
  FUZZ_CHECK(s.states.front() == LINK_RECEIVING && s.states.back() == LINK_DISCONNECTED);
  for (const auto& reply : s.replies) check_reply(reply);

  // Each dispatched body is bytes the phone sent, in one piece, zero-extended.
  for (const auto& body : s.bodies) {
    size_t end = body.size();
    while (end > 0 && body[end - 1] == 0) --end;
    FUZZ_CHECK(std::search(s.stream.begin(), s.stream.end(), body.begin(), body.begin() + long(end)) !=
               s.stream.end());
  }

  if (!s.chaos) {
    std::vector<std::vector<uint8_t>> expected = frames_in(s.stream);
    FUZZ_CHECK(s.bodies.size() == expected.size());
    size_t picture = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& want = expected[i];
      const auto& got = s.bodies[i];
      FUZZ_CHECK(std::equal(want.begin(), want.end(), got.begin()));
      FUZZ_CHECK(zero_from(got, want.size()));
      if (want.size() >= 2 && want[0] == 0x00 && want[1] == 0x06) {
        FUZZ_CHECK(picture < s.replies.size());
        FUZZ_CHECK(std::equal(got.begin(), got.end(), s.replies[picture].begin() + PACKET_HEADER_SIZE));
        ++picture;
      }
    }
    FUZZ_CHECK(picture == s.replies.size());
  }
  g_session = nullptr;
  return 0;
}
