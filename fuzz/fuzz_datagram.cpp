// The datagram channel: a run of datagrams through datagram_process, with one
// context (one sequence filter) and one reused body buffer, as the receive
// thread has them.
//
// Input: repeated [length:2, big-endian][datagram bytes]. A length above 1024
// (the receive buffer) is cut to 1024; 0xFFFF stands for a failed receive.
//
// Checked: a datagram is dispatched exactly when it holds a whole header with
// the packet magic, a body length of at most 1012 that the datagram really
// carries, and a sequence number that the filter takes (0, or above the last
// one taken); the body handed on is the datagram's body, converted back to
// the received bytes, with nothing after it (no bytes of an earlier datagram).
// Picture requests (type 6) are taken by the filter but never dispatched.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datagram_channel.h"
#include "fuzz_support.h"
#include "wire.h"

namespace {

std::vector<std::vector<uint8_t>>* g_dispatched = nullptr;

int32_t recording_dispatcher(uint8_t* body) {
  std::vector<uint8_t> wire(body, body + MAX_BODY_LENGTH);
  body_to_network(wire.data());
  g_dispatched->push_back(std::move(wire));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServiceContext context;
  context.dispatcher = recording_dispatcher;
  std::vector<std::vector<uint8_t>> dispatched;
  g_dispatched = &dispatched;
  // The thread's buffer, reused from datagram to datagram without clearing.
  std::vector<uint8_t> body(MAX_BODY_LENGTH, 0xA5);
  uint32_t last = 0;

  size_t pos = 0;
  while (size - pos >= 2) {
    uint16_t field = load_be16(data + pos);
    pos += 2;
    if (field == 0xFFFF) {
      datagram_process(&context, nullptr, -1, body.data(), "127.0.0.1", 5000);
      FUZZ_CHECK(dispatched.empty());
      continue;
    }
    size_t length = std::min({size_t(field), size - pos, size_t(DATAGRAM_BUFFER_SIZE)});
    // Exactly the received bytes: a read past them is an ASan report.
    std::vector<uint8_t> datagram(data + pos, data + pos + length);
    pos += length;

    bool accept = false;
    uint32_t body_length = 0;
    if (length >= PACKET_HEADER_SIZE) {
      PacketHeader h = header_from_wire(datagram.data());
      body_length = h.bodyLength;
      if (h.magic == PACKET_MAGIC && h.bodyLength <= MAX_DATAGRAM_BODY &&
          h.bodyLength <= length - PACKET_HEADER_SIZE) {
        if (h.sequence == 0) {
          last = 0;
          accept = true;
        } else if (h.sequence > last) {
          last = h.sequence;
          accept = true;
        }
      }
    }

    datagram_process(&context, datagram.empty() ? nullptr : datagram.data(), int(length), body.data(), "127.0.0.1",
                     5000);
    FUZZ_CHECK(context.datagramSequences.last_of("127.0.0.1", 5000) == last);
    // Picture requests pass the filter but are never dispatched: nothing could reply.
    const bool picture = accept && body_length >= 2 &&
                         load_be16(datagram.data() + PACKET_HEADER_SIZE) == MSG_TYPE_PICTURE;
    if (picture) accept = false;
    FUZZ_CHECK(dispatched.size() == (accept ? 1u : 0u));
    if (accept) {
      const std::vector<uint8_t>& got = dispatched.front();
      const uint8_t* sent = datagram.data() + PACKET_HEADER_SIZE;
      FUZZ_CHECK(std::equal(sent, sent + body_length, got.begin()));
      FUZZ_CHECK(std::all_of(got.begin() + long(body_length), got.end(), [](uint8_t b) { return b == 0; }));
    }
    dispatched.clear();
  }
  g_dispatched = nullptr;
  return 0;
}
