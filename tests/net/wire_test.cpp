#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wire.h"

namespace {

std::vector<uint8_t> to_host(std::vector<uint8_t> wire) {
  wire.resize(MAX_BODY_LENGTH);
  body_to_host(wire.data());
  return wire;
}

template <typename T>
T payload_of(const std::vector<uint8_t>& body) {
  T p;
  std::memcpy(&p, body.data() + 2, sizeof p);
  return p;
}

TEST(Wire, PadMessageFieldsFromWireBytes) {
  struct Case {
    std::vector<uint8_t> wire;
    uint16_t index1, index2, value1, value2;
  } cases[] = {
      {{0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x7F}, 5, 3, 127, 1},
      {{0x00, 0x04, 0x00, 0x07, 0x00, 0xFF, 0x01, 0x02, 0x00, 0x00}, 255, 7, 0, 0x0102},
      {{0x00, 0x04, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC8}, 1, 255, 0x01C8, 0},
  };
  for (const auto& c : cases) {
    auto body = to_host(c.wire);
    uint16_t type;
    std::memcpy(&type, body.data(), 2);
    EXPECT_EQ(type, MSG_TYPE_PAD);
    // Packed fields are copied out: gtest binds references, which must be aligned.
    auto pad = payload_of<PadMessagePayload>(body);
    EXPECT_EQ(uint16_t(pad.index1), c.index1);
    EXPECT_EQ(uint16_t(pad.index2), c.index2);
    EXPECT_EQ(uint16_t(pad.value1), c.value1);
    EXPECT_EQ(uint16_t(pad.value2), c.value2);
  }
}

TEST(Wire, KeyMessageFromWireBytes) {
  auto body = to_host({0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x03});
  auto key = payload_of<KeyMessagePayload>(body);
  EXPECT_EQ(uint16_t(key.keyCode), 0x41);
  EXPECT_EQ(uint32_t(key.keyFlags), KEY_DOWN | KEY_UP);
}

TEST(Wire, PictureOffsetStaysBigEndian) {
  auto body = to_host({0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00});
  uint16_t op;
  std::memcpy(&op, body.data() + 2, 2);
  EXPECT_EQ(op, PICTURE_CHUNK);
  EXPECT_EQ(load_be32(body.data() + 4), 1024u);
}

TEST(Wire, UnknownTypesConvertOnlyTheirType) {
  for (uint16_t type : {0, 5, 7, 0xFFFF}) {
    std::vector<uint8_t> wire = {uint8_t(type >> 8), uint8_t(type), 1, 2, 3, 4, 5, 6, 7, 8};
    auto body = to_host(wire);
    uint16_t host_type;
    std::memcpy(&host_type, body.data(), 2);
    EXPECT_EQ(host_type, type);
    EXPECT_TRUE(std::equal(wire.begin() + 2, wire.end(), body.begin() + 2)) << type;
  }
}

TEST(Wire, RoundTripGivesBackTheReceivedBytesForEveryType) {
  for (unsigned type = 0; type < 10; ++type) {
    std::vector<uint8_t> wire(MAX_BODY_LENGTH);
    for (size_t i = 0; i < wire.size(); ++i) wire[i] = uint8_t(i * 37 + type);
    wire[0] = 0;
    wire[1] = uint8_t(type);
    auto body = wire;
    body_to_host(body.data());
    if (type == 2 || type == 3 || type == 4 || type == 6) {
      EXPECT_NE(body, wire) << type;
    }
    body_to_network(body.data());
    EXPECT_EQ(body, wire) << type;
  }
}

TEST(Wire, ConvertersStayInsideAShortBuffer) {
  // A type 2 body of 4 bytes: the units at 6 and 10 lie outside and stay untouched.
  uint8_t body[4] = {0x00, 0x02, 0xAA, 0xBB};
  body_to_host(body, sizeof body);
  EXPECT_EQ(body[2], 0xAA);
  EXPECT_EQ(body[3], 0xBB);
}

TEST(Wire, HeaderBytes) {
  uint8_t bytes[12];
  header_to_wire(PacketHeader{PACKET_MAGIC, MAX_BODY_LENGTH, 0}, bytes);
  const uint8_t expected[12] = {0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x04, 0x14, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 12));
  PacketHeader h = header_from_wire(expected);
  EXPECT_EQ(h.magic, PACKET_MAGIC);
  EXPECT_EQ(h.bodyLength, 1044u);
}

TEST(Wire, TextFieldWithoutTerminatorEndsAtItsLastByte) {
  char field[TEXT_FIELD_SIZE];
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(text_field_length(field), TEXT_FIELD_SIZE);
  field[5] = '\0';
  EXPECT_EQ(text_field_length(field), 5u);
}

}  // namespace
