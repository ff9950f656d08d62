#include "dsu_protocol.h"

#include <boost/crc.hpp>
#include <cstring>

namespace {

constexpr uint8_t kClientMagic[4] = {'D', 'S', 'U', 'C'};
constexpr uint8_t kServerMagic[4] = {'D', 'S', 'U', 'S'};
constexpr size_t kTypeOffset = DSU_HEADER_SIZE;
constexpr size_t kMessageOffset = DSU_HEADER_SIZE + 4;
constexpr size_t kCrcOffset = 8;

// Slot state and model of the shared beginning of info and data answers.
constexpr uint8_t kSlotConnected = 2;
constexpr uint8_t kModelFullGyro = 2;
// "Not applicable": the pad is a phone on the network, and its battery is
// not known here.
constexpr uint8_t kConnectionNotApplicable = 0;
constexpr uint8_t kBatteryNotApplicable = 0;

// Locally administered (bit 1 of the first byte), "TVX", then the slot.
constexpr uint8_t kMacPrefix[5] = {0x02, 'T', 'V', 'X', 0x00};

uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_float(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  store_le32(p, bits);
}

// The CRC over a packet whose CRC field counts as zero, without copying it.
uint32_t crc_with_field_zeroed(const uint8_t* packet, size_t length) {
  static const uint8_t kZero[4] = {};
  boost::crc_32_type crc;
  crc.process_bytes(packet, kCrcOffset);
  crc.process_bytes(kZero, sizeof kZero);
  crc.process_bytes(packet + kCrcOffset + 4, length - kCrcOffset - 4);
  return crc.checksum();
}

// Header and type of an answer of `size` bytes; the CRC is set last.
void begin_answer(uint32_t serverId, uint32_t type, size_t size, uint8_t* out) {
  std::memset(out, 0, size);
  std::memcpy(out, kServerMagic, 4);
  store_le16(out + 4, DSU_PROTOCOL_VERSION);
  store_le16(out + 6, static_cast<uint16_t>(size - DSU_HEADER_SIZE));
  store_le32(out + 12, serverId);
  store_le32(out + kTypeOffset, type);
}

// The CRC field is still zero from begin_answer.
void finish_answer(uint8_t* out, size_t size) { store_le32(out + kCrcOffset, dsu_crc32(out, size)); }

// The 11 bytes every info and data answer begins with (at `at`).
void write_slot_beginning(uint8_t* at, int slot, bool connected) {
  at[0] = static_cast<uint8_t>(slot);
  if (!connected) return;  // not connected: the slot's number, the rest zero
  at[1] = kSlotConnected;
  at[2] = kModelFullGyro;
  at[3] = kConnectionNotApplicable;
  dsu_slot_mac(slot, at + 4);
  at[10] = kBatteryNotApplicable;
}

}  // namespace

void dsu_slot_mac(int slot, uint8_t mac[6]) {
  std::memcpy(mac, kMacPrefix, sizeof kMacPrefix);
  mac[5] = static_cast<uint8_t>(slot + 1);
}

int dsu_slot_of_mac(const uint8_t mac[6]) {
  for (int slot = 0; slot < DSU_SLOTS; ++slot) {
    uint8_t own[6];
    dsu_slot_mac(slot, own);
    if (std::memcmp(own, mac, sizeof own) == 0) return slot;
  }
  return -1;
}

uint32_t dsu_crc32(const uint8_t* data, size_t length) {
  boost::crc_32_type crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

DsuRequestError parse_dsu_request(const uint8_t* packet, size_t length, DsuRequest* request) {
  if (length < kMessageOffset) return DsuRequestError::too_short;
  if (std::memcmp(packet, kClientMagic, 4) != 0) return DsuRequestError::bad_magic;
  if (load_le16(packet + 4) != DSU_PROTOCOL_VERSION) return DsuRequestError::bad_version;
  const size_t declared = load_le16(packet + 6);
  if (declared < 4 || DSU_HEADER_SIZE + declared > length) return DsuRequestError::too_short;
  length = DSU_HEADER_SIZE + declared;
  if (load_le32(packet + kCrcOffset) != crc_with_field_zeroed(packet, length)) return DsuRequestError::bad_crc;

  DsuRequest read;
  read.clientId = load_le32(packet + 12);
  const uint8_t* message = packet + kMessageOffset;
  const size_t size = length - kMessageOffset;
  switch (load_le32(packet + kTypeOffset)) {
    case DSU_MESSAGE_VERSION:
      read.kind = DsuRequestKind::version;
      break;
    case DSU_MESSAGE_INFO: {
      if (size < 4) return DsuRequestError::bad_message;
      const int32_t count = static_cast<int32_t>(load_le32(message));
      if (count < 0 || count > DSU_SLOTS || size < 4 + static_cast<size_t>(count)) return DsuRequestError::bad_message;
      read.kind = DsuRequestKind::info;
      for (int i = 0; i < count; ++i) {
        const uint8_t slot = message[4 + i];
        if (slot < DSU_SLOTS) read.slots[read.slotCount++] = slot;
      }
      break;
    }
    case DSU_MESSAGE_DATA:
      if (size < 8) return DsuRequestError::bad_message;
      read.kind = DsuRequestKind::data;
      read.flags = message[0];
      read.slot = message[1];
      std::memcpy(read.mac, message + 2, sizeof read.mac);
      break;
    case DSU_MESSAGE_MOTORS:
    case DSU_MESSAGE_RUMBLE:
      read.kind = DsuRequestKind::unanswered;
      break;
    default:
      return DsuRequestError::unknown_type;
  }
  *request = read;
  return DsuRequestError::none;
}

const char* dsu_request_error_text(DsuRequestError error) {
  switch (error) {
    case DsuRequestError::none: return "无";
    case DsuRequestError::too_short: return "长度不足";
    case DsuRequestError::bad_magic: return "标识不是DSUC";
    case DsuRequestError::bad_version: return "协议版本不是1001";
    case DsuRequestError::bad_crc: return "校验和错误";
    case DsuRequestError::bad_message: return "消息内容错误";
    case DsuRequestError::unknown_type: return "未知的消息类型";
  }
  return "";
}

void build_dsu_version_answer(uint32_t serverId, uint8_t* out) {
  begin_answer(serverId, DSU_MESSAGE_VERSION, DSU_VERSION_ANSWER_SIZE, out);
  store_le16(out + kMessageOffset, DSU_PROTOCOL_VERSION);
  finish_answer(out, DSU_VERSION_ANSWER_SIZE);
}

void build_dsu_info_answer(uint32_t serverId, int slot, bool connected, uint8_t* out) {
  begin_answer(serverId, DSU_MESSAGE_INFO, DSU_INFO_ANSWER_SIZE, out);
  write_slot_beginning(out + kMessageOffset, slot, connected);
  finish_answer(out, DSU_INFO_ANSWER_SIZE);
}

void build_dsu_data_packet(uint32_t serverId, int slot, const DsuPadReport& report, uint32_t packetNumber,
                           uint8_t* out) {
  begin_answer(serverId, DSU_MESSAGE_DATA, DSU_DATA_PACKET_SIZE, out);
  write_slot_beginning(out + kMessageOffset, slot, report.connected);
  out[31] = report.connected ? 1 : 0;
  store_le32(out + 32, packetNumber);
  out[36] = report.buttons1;
  out[37] = report.buttons2;
  out[38] = report.home;
  out[39] = report.touchButton;
  out[40] = report.leftX;
  out[41] = report.leftY;
  out[42] = report.rightX;
  out[43] = report.rightY;
  std::memcpy(out + 44, report.analog, DSU_ANALOG_COUNT);
  // 56..67: two touches, both inactive.
  store_le64(out + 68, report.motionTimestampUs);
  for (int i = 0; i < 3; ++i) store_float(out + 76 + 4 * i, report.accel[i]);
  for (int i = 0; i < 3; ++i) store_float(out + 88 + 4 * i, report.gyro[i]);
  finish_answer(out, DSU_DATA_PACKET_SIZE);
}
