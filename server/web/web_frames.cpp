#include "web_frames.h"

#include <cstring>

#include "log_printf.h"

WebFrameOutcome handle_web_frame(const uint8_t* message, size_t size, MessageDispatcher dispatcher,
                                 uint8_t (&reply)[REPLY_FRAME_SIZE]) {
  if (size < PACKET_HEADER_SIZE) {
    LogPrintf("ns msg header error");
    return WebFrameOutcome::Rejected;
  }
  const PacketHeader header = header_from_wire(message);
  if (header.magic != PACKET_MAGIC) {
    LogPrintf("ns msg header error");
    return WebFrameOutcome::Rejected;
  }
  // A message is one frame: a longer or shorter body than announced would be
  // a second frame or a torn one, and neither is guessed at.
  if (header.bodyLength > MAX_BODY_LENGTH || size - PACKET_HEADER_SIZE != header.bodyLength) {
    LogPrintf("ns msg length error");
    return WebFrameOutcome::Rejected;
  }
  if (header.bodyLength == 0) return WebFrameOutcome::Handled;

  uint8_t body[MAX_BODY_LENGTH];
  std::memset(body, 0, sizeof body);
  std::memcpy(body, message + PACKET_HEADER_SIZE, header.bodyLength);
  body_to_host(body);
  if (!dispatcher || dispatcher(body) == 0) return WebFrameOutcome::Handled;

  header_to_wire(PacketHeader{PACKET_MAGIC, MAX_BODY_LENGTH, 0}, reply);
  std::memcpy(reply + PACKET_HEADER_SIZE, body, MAX_BODY_LENGTH);
  body_to_network(reply + PACKET_HEADER_SIZE);
  return WebFrameOutcome::Reply;
}
