// Byte layouts of everything a phone and the server exchange: message frames
// (header + body) and discovery packets. Multi-byte integers travel big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t PACKET_MAGIC = 0xA1B2C3D4u;
constexpr uint32_t DISCOVERY_MAGIC = 0xA7F4D9ECu;
constexpr uint32_t MAX_BODY_LENGTH = 1044;
constexpr uint32_t MAX_DATAGRAM_BODY = 1012;
constexpr uint16_t PAD_NO_INPUT = 255;
constexpr uint16_t PICTURE_SNAPSHOT = 1;
constexpr uint16_t PICTURE_CHUNK = 2;

// keyFlags bits of a KeyMessage.
constexpr uint32_t KEY_DOWN = 1;
constexpr uint32_t KEY_UP = 2;
constexpr uint32_t KEY_EXTENDED = 4;
constexpr uint32_t KEY_REPEAT_START = 8;
constexpr uint32_t KEY_REPEAT_STOP = 16;

constexpr uint16_t MSG_TYPE_WORDS = 2;
constexpr uint16_t MSG_TYPE_KEY = 3;
constexpr uint16_t MSG_TYPE_PAD = 4;
constexpr uint16_t MSG_TYPE_PICTURE = 6;

constexpr size_t PACKET_HEADER_SIZE = 12;
constexpr size_t REPLY_FRAME_SIZE = PACKET_HEADER_SIZE + MAX_BODY_LENGTH;  // 1056
constexpr size_t SERVICE_INFO_SIZE = 132;
constexpr size_t DISCOVERY_PACKET_SIZE = 140;
constexpr size_t TEXT_FIELD_SIZE = 64;
constexpr size_t PICTURE_CHUNK_SIZE = 1024;

#pragma pack(push, 1)
struct PacketHeader {
  uint32_t magic;
  uint32_t bodyLength;
  uint32_t sequence;
};

struct ServiceInfo {
  uint16_t tcpPort;
  uint16_t udpPort;
  char address[TEXT_FIELD_SIZE];
  char name[TEXT_FIELD_SIZE];
};

struct DiscoveryPacket {
  uint32_t magic;
  uint32_t infoLength;
  ServiceInfo info;
};

// Host form of the payloads (the body after its 16-bit type).
struct KeyMessagePayload {
  uint16_t keyCode;
  uint32_t keyFlags;
};

struct PadMessagePayload {
  uint16_t index1;
  uint16_t index2;
  uint16_t value1;
  uint16_t value2;
};
#pragma pack(pop)

static_assert(sizeof(PacketHeader) == 12, "header layout");
static_assert(sizeof(ServiceInfo) == SERVICE_INFO_SIZE, "ServiceInfo layout");
static_assert(sizeof(DiscoveryPacket) == DISCOVERY_PACKET_SIZE, "DiscoveryPacket layout");
static_assert(sizeof(KeyMessagePayload) == 6, "KeyMessage layout");
static_assert(sizeof(PadMessagePayload) == 8, "PadMessage layout");

// Big-endian loads and stores on unaligned bytes.
inline uint16_t load_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t load_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void store_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void store_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// Converts a received body from wire form to host form, in place. `length` is
// the size of the buffer behind `body` that may be touched (units that would
// reach past it are left alone).
void body_to_host(uint8_t* body, size_t length = MAX_BODY_LENGTH);
// Converts a body in host form to wire form, in place.
void body_to_network(uint8_t* body, size_t length = MAX_BODY_LENGTH);

// Header fields, swapped one by one as the receivers do.
PacketHeader header_from_wire(const uint8_t* bytes);
void header_to_wire(const PacketHeader& header, uint8_t* bytes);

// A text field that a phone filled may lack its terminator: its length is
// bounded by the field, never read past it.
size_t text_field_length(const char (&field)[TEXT_FIELD_SIZE]);
