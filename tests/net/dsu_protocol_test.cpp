// The DSU packets byte by byte: requests this server takes or drops, and
// answers at the offsets the protocol's description and Dolphin's client
// read them, with CRCs checked by an implementation of the tests' own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dsu_listen_address.h"
#include "dsu_protocol.h"
#include "dsu_test_client.h"

namespace {

using dsutest::Bytes;

TEST(DsuCrc, GivesTheStandardCheckValue) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(dsu_crc32(bytes, text.size()), 0xCBF43926u);
  EXPECT_EQ(dsutest::crc32_bitwise(bytes, text.size()), 0xCBF43926u);
}

Bytes with_length_field(Bytes p, uint16_t length) {
  p[6] = uint8_t(length);
  p[7] = uint8_t(length >> 8);
  dsutest::seal(p);
  return p;
}

Bytes with_byte(Bytes p, size_t at, uint8_t value, bool reseal) {
  p[at] = value;
  if (reseal) dsutest::seal(p);
  return p;
}

Bytes first_bytes(const Bytes& p, size_t n) { return Bytes(p.begin(), p.begin() + n); }

Bytes with_extra(Bytes p, const Bytes& extra) {
  p.insert(p.end(), extra.begin(), extra.end());
  return p;
}

TEST(DsuRequests, AreReadOrRefusedAsTheProtocolSays) {
  const Bytes mac2{0x02, 'T', 'V', 'X', 0x00, 0x03};
  struct Case {
    const char* what;
    Bytes packet;
    DsuRequestError error;
    DsuRequestKind kind;
  };
  const Case cases[] = {
      {"version", dsutest::version_request(), DsuRequestError::none, DsuRequestKind::version},
      {"info, four slots", dsutest::info_request({0, 1, 2, 3}), DsuRequestError::none, DsuRequestKind::info},
      {"info, none", dsutest::info_request({}), DsuRequestError::none, DsuRequestKind::info},
      {"data by slot", dsutest::data_request(1, 2), DsuRequestError::none, DsuRequestKind::data},
      {"data by MAC", dsutest::data_request(2, 0, mac2), DsuRequestError::none, DsuRequestKind::data},
      {"motor count", dsutest::request(0x110001, Bytes(8, 0)), DsuRequestError::none, DsuRequestKind::unanswered},
      {"rumble", dsutest::request(0x110002, Bytes(10, 0)), DsuRequestError::none, DsuRequestKind::unanswered},
      // Longer than its length field: cut, and the CRC holds for the part kept.
      {"trailing bytes", with_extra(dsutest::version_request(), {1, 2, 3}), DsuRequestError::none,
       DsuRequestKind::version},
      {"empty", Bytes{}, DsuRequestError::too_short, {}},
      {"header alone", first_bytes(dsutest::version_request(), 16), DsuRequestError::too_short, {}},
      {"type cut short", first_bytes(dsutest::version_request(), 19), DsuRequestError::too_short, {}},
      {"length beyond the datagram", with_length_field(dsutest::version_request(), 5), DsuRequestError::too_short,
       {}},
      {"length without a type", with_length_field(dsutest::version_request(), 3), DsuRequestError::too_short, {}},
      {"server magic", with_byte(dsutest::version_request(), 3, 'S', true), DsuRequestError::bad_magic, {}},
      {"version 1000", with_byte(dsutest::version_request(), 4, 0xE8, true), DsuRequestError::bad_version, {}},
      {"CRC of another packet", with_byte(dsutest::version_request(), 12, 0x55, false), DsuRequestError::bad_crc, {}},
      {"CRC zero", with_byte(with_byte(with_byte(with_byte(dsutest::version_request(), 8, 0, false), 9, 0, false),
                                       10, 0, false),
                             11, 0, false),
       DsuRequestError::bad_crc, {}},
      {"info count 5", dsutest::info_request({0, 1, 2, 3, 0}, 5), DsuRequestError::bad_message, {}},
      {"info count negative", dsutest::request(0x100001, {0xFF, 0xFF, 0xFF, 0xFF, 0}), DsuRequestError::bad_message,
       {}},
      {"info count beyond the slots sent", dsutest::info_request({0, 1}, 4), DsuRequestError::bad_message, {}},
      {"info without a count", dsutest::request(0x100001, {1, 0}), DsuRequestError::bad_message, {}},
      {"data without a MAC", dsutest::request(0x100002, {1, 0, 2}), DsuRequestError::bad_message, {}},
      {"unknown type", dsutest::request(0x100003, {}), DsuRequestError::unknown_type, {}},
  };
  for (const Case& c : cases) {
    DsuRequest request;
    request.clientId = 0xFEEDu;
    const DsuRequestError error = parse_dsu_request(c.packet.data(), c.packet.size(), &request);
    EXPECT_EQ(int(error), int(c.error)) << c.what;
    if (error == DsuRequestError::none) {
      EXPECT_EQ(int(request.kind), int(c.kind)) << c.what;
      EXPECT_EQ(request.clientId, 0x1234abcdu) << c.what;
    } else {
      EXPECT_EQ(request.clientId, 0xFEEDu) << c.what << ": a refused request leaves the record alone";
    }
    EXPECT_STRNE(dsu_request_error_text(error), "") << c.what;
  }
}

TEST(DsuRequests, CarryTheirSlotsAndMac) {
  struct Case {
    Bytes packet;
    Bytes slots;  // info
    uint8_t flags, slot;
    Bytes mac;
  };
  const Bytes mac{0x02, 'T', 'V', 'X', 0x00, 0x02};
  const Case cases[] = {
      {dsutest::info_request({3, 0, 2}), {3, 0, 2}, 0, 0, Bytes(6, 0)},
      // Slots above 3 are left out; the rest still counts.
      {dsutest::info_request({7, 1, 255}), {1}, 0, 0, Bytes(6, 0)},
      {dsutest::data_request(1, 3), {}, 1, 3, Bytes(6, 0)},
      {dsutest::data_request(2, 9, mac), {}, 2, 9, mac},
      {dsutest::data_request(0, 0), {}, 0, 0, Bytes(6, 0)},
  };
  for (const Case& c : cases) {
    DsuRequest request;
    ASSERT_EQ(int(parse_dsu_request(c.packet.data(), c.packet.size(), &request)), int(DsuRequestError::none));
    EXPECT_EQ(Bytes(request.slots, request.slots + request.slotCount), c.slots);
    if (request.kind == DsuRequestKind::data) {
      EXPECT_EQ(request.flags, c.flags);
      EXPECT_EQ(request.slot, c.slot);
      EXPECT_EQ(Bytes(request.mac, request.mac + 6), c.mac);
    }
  }
}

TEST(DsuAnswers, VersionSaysItsVersion) {
  Bytes out(DSU_VERSION_ANSWER_SIZE);
  build_dsu_version_answer(0xA1B2C3D4u, out.data());
  EXPECT_TRUE(dsutest::sound_answer(out));
  EXPECT_EQ(dsutest::le32(out, 12), 0xA1B2C3D4u);
  EXPECT_EQ(dsutest::le32(out, 16), 0x100000u);
  EXPECT_EQ(dsutest::le16(out, 20), 1001);
}

TEST(DsuAnswers, InfoNamesTheSlotConnectedOrNot) {
  struct Case {
    int slot;
    bool connected;
    Bytes beginning;  // bytes 20..31
  };
  const Case cases[] = {
      {0, true, {0, 2, 2, 0, 0x02, 'T', 'V', 'X', 0, 1, 0, 0}},
      {3, true, {3, 2, 2, 0, 0x02, 'T', 'V', 'X', 0, 4, 0, 0}},
      // Not connected: its number kept (a client files the answer under it), the rest zero.
      {2, false, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out(DSU_INFO_ANSWER_SIZE);
    build_dsu_info_answer(7, c.slot, c.connected, out.data());
    EXPECT_TRUE(dsutest::sound_answer(out)) << c.slot;
    EXPECT_EQ(dsutest::le32(out, 16), 0x100001u);
    EXPECT_EQ(Bytes(out.begin() + 20, out.end()), c.beginning) << c.slot;
  }
}

TEST(DsuAnswers, DataPacketPutsEachValueAtItsOffset) {
  DsuPadReport report;
  report.connected = true;
  report.buttons1 = 0x81;
  report.buttons2 = 0x42;
  report.home = 1;
  report.touchButton = 1;
  report.leftX = 10;
  report.leftY = 20;
  report.rightX = 30;
  report.rightY = 40;
  for (int i = 0; i < DSU_ANALOG_COUNT; ++i) report.analog[i] = uint8_t(100 + i);
  report.motionTimestampUs = 0x0102030405060708ull;
  report.accel[0] = 0.25f;
  report.accel[1] = -1.0f;
  report.accel[2] = 0.5f;
  report.gyro[0] = 90.0f;
  report.gyro[1] = -45.5f;
  report.gyro[2] = 1000.0f;
  Bytes out(DSU_DATA_PACKET_SIZE);
  build_dsu_data_packet(0x11223344u, 1, report, 0xDEADBEEFu, out.data());

  EXPECT_TRUE(dsutest::sound_answer(out));
  EXPECT_EQ(dsutest::le16(out, 6), 84);
  EXPECT_EQ(dsutest::le32(out, 12), 0x11223344u);
  EXPECT_EQ(dsutest::le32(out, 16), 0x100002u);
  const dsutest::DataPacket d = dsutest::read_data_packet(out);
  struct Field {
    const char* name;
    long long got, want;
  };
  const Field fields[] = {
      {"slot", d.slot, 1},          {"state", d.state, 2},         {"model", d.model, 2},
      {"connection", d.connection, 0}, {"battery", d.battery, 0},  {"connected", d.connected, 1},
      {"number", d.number, 0xDEADBEEFll}, {"buttons1", d.buttons1, 0x81}, {"buttons2", d.buttons2, 0x42},
      {"home", d.home, 1},          {"touch", d.touch, 1},         {"left x", d.leftX, 10},
      {"left y", d.leftY, 20},      {"right x", d.rightX, 30},     {"right y", d.rightY, 40},
      {"timestamp low", (long long)(d.timestampUs & 0xFFFFFFFF), 0x05060708},
      {"timestamp high", (long long)(d.timestampUs >> 32), 0x01020304},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(d.mac, (Bytes{0x02, 'T', 'V', 'X', 0, 2}));
  for (int i = 0; i < DSU_ANALOG_COUNT; ++i) EXPECT_EQ(d.analog[i], 100 + i) << "analog " << i;
  // Touches (56..67) inactive and zero.
  EXPECT_EQ(Bytes(out.begin() + 56, out.begin() + 68), Bytes(12, 0));
  const float accel[3] = {0.25f, -1.0f, 0.5f};
  const float gyro[3] = {90.0f, -45.5f, 1000.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.accel[i], accel[i]) << "accel " << i;
    EXPECT_EQ(d.gyro[i], gyro[i]) << "gyro " << i;
  }
}

TEST(DsuAnswers, DataPacketOfAnAbsentSlotSaysDisconnected) {
  DsuPadReport report;  // connected false
  Bytes out(DSU_DATA_PACKET_SIZE);
  build_dsu_data_packet(1, 3, report, 9, out.data());
  const dsutest::DataPacket d = dsutest::read_data_packet(out);
  EXPECT_EQ(d.slot, 3);
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.connected, 0);
  EXPECT_EQ(d.mac, Bytes(6, 0));
  EXPECT_EQ(d.leftX, 128);
  EXPECT_EQ(d.leftY, 128);
  EXPECT_TRUE(dsutest::sound_answer(out));
}

TEST(DsuSlotMacs, AreLocallyAdministeredDistinctAndFoundAgain) {
  for (int slot = 0; slot < DSU_SLOTS; ++slot) {
    uint8_t mac[6];
    dsu_slot_mac(slot, mac);
    EXPECT_EQ(mac[0] & 0x03, 0x02) << "locally administered unicast";
    EXPECT_EQ(dsu_slot_of_mac(mac), slot);
    mac[5] ^= 0x80;
    EXPECT_EQ(dsu_slot_of_mac(mac), -1);
  }
  const uint8_t zero[6] = {};
  EXPECT_EQ(dsu_slot_of_mac(zero), -1);
}

TEST(DsuListenAddress, TakesAddressAndPortOrOff) {
  struct Case {
    const char* text;
    bool ok;
    bool enabled;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:26760", true, true, "127.0.0.1", 26760},
      {"0.0.0.0:26761", true, true, "0.0.0.0", 26761},
      {"192.168.1.20:1", true, true, "192.168.1.20", 1},
      {"127.0.0.1:0", true, true, "127.0.0.1", 0},
      {"127.0.0.1:65535", true, true, "127.0.0.1", 65535},
      {"off", true, false, "", 0},
      {"", false, false, "", 0},
      {"OFF", false, false, "", 0},
      {"127.0.0.1", false, false, "", 0},
      {"127.0.0.1:", false, false, "", 0},
      {":26760", false, false, "", 0},
      {"localhost:26760", false, false, "", 0},
      {"127.0.0.1:65536", false, false, "", 0},
      {"127.0.0.1:-1", false, false, "", 0},
      {"127.0.0.1:0x10", false, false, "", 0},
      {"127.0.0.1:026760", false, false, "", 0},
      {"127.0.0.1: 26760", false, false, "", 0},
      {"127.0.0.256:26760", false, false, "", 0},
      {"127.0.0.01:26760", false, false, "", 0},
      {"127.0.1:26760", false, false, "", 0},
      {"127.0.0.1.1:26760", false, false, "", 0},
      {"[::1]:26760", false, false, "", 0},
      {"127.0.0.1:26760:1", false, false, "", 0},
  };
  for (const Case& c : cases) {
    DsuListenAddress parsed;
    parsed.address = "untouched";
    parsed.port = 4242;
    EXPECT_EQ(parse_dsu_listen_address(c.text, &parsed), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(parsed.address, "untouched") << c.text;
      EXPECT_EQ(parsed.port, 4242) << c.text;
      continue;
    }
    EXPECT_EQ(parsed.enabled, c.enabled) << c.text;
    if (c.enabled) {
      EXPECT_EQ(parsed.address, c.address) << c.text;
      EXPECT_EQ(parsed.port, c.port) << c.text;
    }
  }
}

}  // namespace
