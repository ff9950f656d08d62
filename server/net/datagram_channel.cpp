#include "datagram_channel.h"

#include <cstring>
#include <mutex>

#include "log_printf.h"
#include "socket_util.h"

bool datagram_sequence_accept(uint32_t& lastSequence, uint32_t sequence) {
  if (sequence == 0) {
    lastSequence = 0;  // the phone restarted its numbering
    return true;
  }
  if (lastSequence >= sequence) return false;  // stale or repeated
  lastSequence = sequence;
  return true;
}

void datagram_process(ServiceContext* context, const uint8_t* datagram, int length, uint8_t* body,
                      const char* senderAddress, uint16_t senderPort) {
  // Checked before anything else: a refused sender learns nothing, not
  // even whether its datagram was well formed, and makes no line (not even
  // for a datagram too long to receive, whose sender is known too).
  const bool sender_known = senderAddress != nullptr && senderAddress[0] != '\0';
  if (sender_known && !context->access.admits_datagram(senderAddress)) return;
  if (length <= 0) {
    LogPrintf("UDP接收错误\n");
    return;
  }
  // A datagram too short for its header or its announced body would hand
  // the handlers bytes that were never sent: drop it.
  if (length < static_cast<int>(PACKET_HEADER_SIZE)) {
    LogPrintf("数据包头部错误\n");
    return;
  }
  PacketHeader header = header_from_wire(datagram);
  if (header.magic != PACKET_MAGIC) {
    LogPrintf("数据包头部错误\n");
    return;
  }
  if (header.bodyLength > MAX_DATAGRAM_BODY ||
      header.bodyLength > static_cast<uint32_t>(length) - PACKET_HEADER_SIZE) {
    LogPrintf("数据包大小错误\n");
    return;
  }
  if (!context->datagramSequences.accept(senderAddress, senderPort, header.sequence)) return;

  // Cleared each time, so no byte of an earlier datagram reaches a handler.
  std::memset(body, 0, MAX_BODY_LENGTH);
  std::memcpy(body, datagram + PACKET_HEADER_SIZE, header.bodyLength);
  body_to_host(body);
  uint16_t type;
  std::memcpy(&type, body, sizeof type);
  if (type == MSG_TYPE_PICTURE) {
    // A datagram gets no reply, so the capture would be wasted, and it would
    // rewrite the picture a phone may be fetching over its connection.
    LogPrintf("UDP图片请求已忽略(无法回复)\n");
    return;
  }
  InputSourceScope sender(DATAGRAM_INPUT_SOURCE);
  if (context->dispatcher) context->dispatcher(body);
}

int datagram_receive_thread(ServiceContext* context) {
  uint8_t datagram[DATAGRAM_BUFFER_SIZE];
  uint8_t body[MAX_BODY_LENGTH];
  // The socket this thread serves; the stop path takes it out of the context
  // and wakes it, this thread releases it.
  const int fd = context->datagramSocket.load();
  if (fd == -1) return 0;
  while (context->datagramSocket.load() != -1) {
    uint16_t port = 0;
    char address[24] = {};
    int n = socket_receive_from(fd, datagram, sizeof datagram, &port, address);
    datagram_process(context, datagram, n, body, address, port);
  }
  std::lock_guard<std::mutex> lock(context->datagramSendLock);
  socket_release_woken(fd);
  return 0;
}
