// What emulators and pages send for motion: a datagram to the DSU server
// (parse_dsu_request) or a page's "motion ..." text (parse_motion_message).
//
// Input: [choice:1][bytes]. Choice even: the bytes are one DSU datagram;
// odd: one text message of the page.
//
// Checked: a DSU request is taken only with the client magic, version 1001,
// a length field within the datagram and a right CRC; what it asks names at
// most four slots, each below 4, and answers about them carry their own CRC.
// A motion text is taken only when it is short enough and starts with
// "motion "; every number taken is finite and within its limit. Reads stay
// within the bytes given (ASan).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsu_protocol.h"
#include "fuzz_support.h"
#include "motion_message.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void dsu_datagram(const uint8_t* data, size_t size) {
  // Exactly the received bytes: a read past them is an ASan report.
  std::vector<uint8_t> datagram(data, data + size);
  DsuRequest request;
  if (parse_dsu_request(datagram.data(), datagram.size(), &request) != DsuRequestError::none) return;
  FUZZ_CHECK(size >= 20 && std::memcmp(data, "DSUC", 4) == 0);
  FUZZ_CHECK(data[4] == 0xE9 && data[5] == 0x03);
  const size_t declared = size_t(data[6]) | (size_t(data[7]) << 8);
  FUZZ_CHECK(declared >= 4 && 16 + declared <= size);
  std::vector<uint8_t> zeroed(data, data + 16 + declared);
  std::memset(zeroed.data() + 8, 0, 4);
  FUZZ_CHECK(dsu_crc32(zeroed.data(), zeroed.size()) == le32(data + 8));
  FUZZ_CHECK(request.slotCount >= 0 && request.slotCount <= DSU_SLOTS);
  for (int i = 0; i < request.slotCount; ++i) {
    FUZZ_CHECK(request.slots[i] < DSU_SLOTS);
    uint8_t answer[DSU_INFO_ANSWER_SIZE];
    build_dsu_info_answer(1, request.slots[i], (i & 1) != 0, answer);
    const uint32_t crc = le32(answer + 8);
    std::memset(answer + 8, 0, 4);
    FUZZ_CHECK(dsu_crc32(answer, sizeof answer) == crc);
  }
  if (request.kind == DsuRequestKind::data && (request.flags & 2)) {
    const int slot = dsu_slot_of_mac(request.mac);
    FUZZ_CHECK(slot >= -1 && slot < DSU_SLOTS);
  }
}

void motion_text(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  MotionReading reading;
  if (!parse_motion_message(text.data(), text.size(), &reading)) return;
  FUZZ_CHECK(size <= MOTION_MESSAGE_MAX_BYTES && size > 7 && std::memcmp(data, "motion ", 7) == 0);
  FUZZ_CHECK(std::isfinite(reading.timeMs) && reading.timeMs >= 0 && reading.timeMs < MOTION_TIME_LIMIT_MS);
  for (int i = 0; i < 3; ++i) {
    FUZZ_CHECK(std::isfinite(reading.accel[i]) && std::fabs(reading.accel[i]) <= MOTION_ACCEL_LIMIT);
    FUZZ_CHECK(std::isfinite(reading.rotation[i]) && std::fabs(reading.rotation[i]) <= MOTION_ROTATION_LIMIT);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) dsu_datagram(data + 1, size - 1);
  else motion_text(data + 1, size - 1);
  return 0;
}
