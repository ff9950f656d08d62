// The DSU ("cemuhook") protocol, version 1001, by which emulators (Cemu,
// Dolphin, yuzu and their kin) read a pad's buttons, sticks and motion over
// UDP: the requests this server takes and the packets it answers with.
//
// Every packet: a 16-byte header (magic "DSUC" from a client, "DSUS" from a
// server; u16 version 1001; u16 length of what follows the header; u32
// CRC-32 of the whole packet with this field zeroed; u32 sender id), then a
// u32 message type and the message. Little-endian throughout. Offsets below
// are from the packet's first byte; they match the public description of the
// protocol and what Dolphin's DSU client reads.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t DSU_PROTOCOL_VERSION = 1001;
constexpr uint16_t DSU_DEFAULT_PORT = 26760;
// Slots 0..3; this server's slot N is player N+1.
constexpr int DSU_SLOTS = 4;

constexpr size_t DSU_HEADER_SIZE = 16;
constexpr size_t DSU_VERSION_ANSWER_SIZE = 22;
constexpr size_t DSU_INFO_ANSWER_SIZE = 32;
constexpr size_t DSU_DATA_PACKET_SIZE = 100;

enum DsuMessageType : uint32_t {
  DSU_MESSAGE_VERSION = 0x100000,
  DSU_MESSAGE_INFO = 0x100001,
  DSU_MESSAGE_DATA = 0x100002,
  // Later additions of some servers (motor count, rumble): taken as valid
  // and left unanswered, as a server without motors may.
  DSU_MESSAGE_MOTORS = 0x110001,
  DSU_MESSAGE_RUMBLE = 0x110002,
};

// Byte 36 of a data packet, bit 7 to bit 0.
constexpr uint8_t DSU_DPAD_LEFT = 0x80;
constexpr uint8_t DSU_DPAD_DOWN = 0x40;
constexpr uint8_t DSU_DPAD_RIGHT = 0x20;
constexpr uint8_t DSU_DPAD_UP = 0x10;
constexpr uint8_t DSU_OPTIONS = 0x08;
constexpr uint8_t DSU_R3 = 0x04;
constexpr uint8_t DSU_L3 = 0x02;
constexpr uint8_t DSU_SHARE = 0x01;
// Byte 37, bit 7 to bit 0 (the description's "Y B A X" are the buttons in
// those places of a Nintendo pad: Square, Cross, Circle, Triangle).
constexpr uint8_t DSU_SQUARE = 0x80;
constexpr uint8_t DSU_CROSS = 0x40;
constexpr uint8_t DSU_CIRCLE = 0x20;
constexpr uint8_t DSU_TRIANGLE = 0x10;
constexpr uint8_t DSU_R1 = 0x08;
constexpr uint8_t DSU_L1 = 0x04;
constexpr uint8_t DSU_R2 = 0x02;
constexpr uint8_t DSU_L2 = 0x01;

// The analog buttons, bytes 44..55 in this order; 0 released, 255 pressed.
enum DsuAnalog {
  DSU_ANALOG_DPAD_LEFT,
  DSU_ANALOG_DPAD_DOWN,
  DSU_ANALOG_DPAD_RIGHT,
  DSU_ANALOG_DPAD_UP,
  DSU_ANALOG_SQUARE,
  DSU_ANALOG_CROSS,
  DSU_ANALOG_CIRCLE,
  DSU_ANALOG_TRIANGLE,
  DSU_ANALOG_R1,
  DSU_ANALOG_L1,
  DSU_ANALOG_R2,
  DSU_ANALOG_L2,
  DSU_ANALOG_COUNT
};

// What a data packet says about one slot, in the protocol's own terms.
struct DsuPadReport {
  bool connected = false;
  uint8_t buttons1 = 0;  // DSU_DPAD_LEFT .. DSU_SHARE
  uint8_t buttons2 = 0;  // DSU_SQUARE .. DSU_L2
  uint8_t home = 0;
  uint8_t touchButton = 0;
  // 0..255, 128 centred; x grows rightward, y upward.
  uint8_t leftX = 128;
  uint8_t leftY = 128;
  uint8_t rightX = 128;
  uint8_t rightY = 128;
  uint8_t analog[DSU_ANALOG_COUNT] = {};
  // Microseconds; a client takes a new value as a new motion sample.
  uint64_t motionTimestampUs = 0;
  float accel[3] = {0, 0, 0};  // g: x, y, z
  float gyro[3] = {0, 0, 0};   // deg/s: pitch, yaw, roll
};

// The made-up, fixed MAC address of a slot (locally administered), by which
// a client may subscribe to it and know it again after a restart.
void dsu_slot_mac(int slot, uint8_t mac[6]);
// The slot whose MAC is `mac`; -1 for none.
int dsu_slot_of_mac(const uint8_t mac[6]);

// CRC-32 (IEEE 802.3, as zlib's) of `length` bytes.
uint32_t dsu_crc32(const uint8_t* data, size_t length);

// ---- Requests -------------------------------------------------------------------

enum class DsuRequestKind { version, info, data, unanswered };

struct DsuRequest {
  DsuRequestKind kind = DsuRequestKind::unanswered;
  uint32_t clientId = 0;
  // info: the slots asked about, in the order asked (slots 4 and above are
  // left out, as no client asks for them).
  uint8_t slots[DSU_SLOTS] = {};
  int slotCount = 0;
  // data: flags (0 every slot; bit 0 by slot; bit 1 by MAC), slot, MAC.
  uint8_t flags = 0;
  uint8_t slot = 0;
  uint8_t mac[6] = {};
};

enum class DsuRequestError {
  none,
  too_short,     // shorter than a header and a type, or than its length field says
  bad_magic,     // not "DSUC"
  bad_version,   // not 1001
  bad_crc,
  bad_message,   // a known type whose message is too short, or a slot count out of 0..4
  unknown_type,
};

// Checks one received datagram and reads it. A datagram longer than its
// length field says is cut to that length first (as the protocol asks), and
// the CRC is checked over what remains.
DsuRequestError parse_dsu_request(const uint8_t* packet, size_t length, DsuRequest* request);
// The error in a few words for the log.
const char* dsu_request_error_text(DsuRequestError error);

// ---- Answers (written into `out`, which holds at least the size named) -----------

// DSU_VERSION_ANSWER_SIZE bytes: the highest version served, 1001.
void build_dsu_version_answer(uint32_t serverId, uint8_t* out);
// DSU_INFO_ANSWER_SIZE bytes about `slot`: connected with its MAC and full
// gyro, or, for a slot without a player, not connected (its number kept,
// the rest zero).
void build_dsu_info_answer(uint32_t serverId, int slot, bool connected, uint8_t* out);
// DSU_DATA_PACKET_SIZE bytes: `report` for `slot`, numbered `packetNumber`.
void build_dsu_data_packet(uint32_t serverId, int slot, const DsuPadReport& report, uint32_t packetNumber,
                           uint8_t* out);
