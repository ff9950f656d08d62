// The players reach an emulator: the DSU service on loopback, fed by a store
// of players, spoken to by the tests' DSU client. A packet per pad change
// and per reading, the turn zeroed in the last packet when the motion ends
// (said or by silence), players coming and going in the slot info.
#include <gtest/gtest.h>

#include <cmath>

#include "dsu_service.h"
#include "dsu_test_client.h"
#include "net_test_support.h"

namespace {

using dsutest::Client;
using dsutest::DataPacket;

BtnMsgRecord record(int32_t index, int8_t value) {
  BtnMsgRecord r{};
  r.index = index;
  r.value = value;
  return r;
}

MotionReading reading(double timeMs, double ax, double ay, double az, double rx, double ry, double rz) {
  MotionReading r;
  r.timeMs = timeMs;
  r.accel[0] = ax;
  r.accel[1] = ay;
  r.accel[2] = az;
  r.rotation[0] = rx;
  r.rotation[1] = ry;
  r.rotation[2] = rz;
  return r;
}

DsuServerOptions loopback_any_port() {
  DsuServerOptions options;
  options.port = 0;
  return options;
}

class DsuServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder();
    ASSERT_TRUE(service.start(loopback_any_port()));
  }
  // Subscribes `client` to `slot` and returns the packet sent at once.
  DataPacket subscribe(Client& client, int slot) {
    client.send(dsutest::data_request(1, uint8_t(slot)));
    auto packet = client.receive();
    EXPECT_TRUE(packet);
    return packet ? dsutest::read_data_packet(*packet) : DataPacket{};
  }
  // Subscribes `client` to a slot without a player (nothing comes at once),
  // and returns once the server has taken the subscription in.
  void subscribe_empty(Client& client, int slot) {
    client.send(dsutest::data_request(1, uint8_t(slot)));
    client.send(dsutest::version_request());
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dsutest::le32(*answer, 16), uint32_t(DSU_MESSAGE_VERSION)) << "nothing at once for an empty slot";
  }
  DataPacket next(Client& client) {
    auto packet = client.receive();
    EXPECT_TRUE(packet);
    EXPECT_TRUE(packet && dsutest::sound_answer(*packet));
    return packet ? dsutest::read_data_packet(*packet) : DataPacket{};
  }

  PlayerStates states;
  DsuService service{states};
};

TEST_F(DsuServiceTest, EachPadChangeIsAPacketOfItsPlayersSlot) {
  Client client(service.port());
  const DataPacket first = subscribe(client, 0);
  EXPECT_EQ(first.connected, 1) << "player 1 is always there";
  EXPECT_EQ(first.buttons2, 0);
  EXPECT_EQ(first.leftX, 128);

  const BtnMsgRecord press[] = {record(6, 1), record(1, 127)};
  states.note_pad_fields(1, press, 2);
  DataPacket packet = next(client);
  EXPECT_EQ(packet.slot, 0);
  EXPECT_EQ(packet.buttons2, DSU_CROSS);
  EXPECT_EQ(packet.analog[5], 255) << "Cross, analog";
  EXPECT_EQ(packet.leftX, 255);
  EXPECT_EQ(packet.number, first.number + 1);

  const BtnMsgRecord hat[] = {record(5, 3)};
  states.note_pad_fields(1, hat, 1);
  packet = next(client);
  EXPECT_EQ(packet.buttons1, DSU_DPAD_LEFT);
  // The same value again changes nothing and sends nothing: the next packet
  // is the next change's.
  states.note_pad_fields(1, hat, 1);
  const BtnMsgRecord release[] = {record(6, 0)};
  states.note_pad_fields(1, release, 1);
  packet = next(client);
  EXPECT_EQ(packet.buttons2, 0);
  EXPECT_EQ(packet.buttons1, DSU_DPAD_LEFT);
  // Another player's change is not this slot's.
  states.note_pad_fields(2, press, 2);
  EXPECT_TRUE(client.quiet());
}

TEST_F(DsuServiceTest, EachReadingIsAPacketInThePadsFrame) {
  Client client(service.port());
  const DataPacket first = subscribe(client, 0);
  EXPECT_NEAR(first.accel[1], -1, 1e-6) << "a flat pad before any reading";

  // Phone standing, screen toward the player, turning left and rolling right.
  states.note_motion(1, reading(1000, 0, 9.80665, 0, 0, 30, 60));
  DataPacket packet = next(client);
  EXPECT_NEAR(packet.accel[0], 0, 1e-6);
  EXPECT_NEAR(packet.accel[1], 0, 1e-6);
  EXPECT_NEAR(packet.accel[2], 1, 1e-6);
  EXPECT_FLOAT_EQ(packet.gyro[0], 0);
  EXPECT_FLOAT_EQ(packet.gyro[1], -60);
  EXPECT_FLOAT_EQ(packet.gyro[2], 30);
  const uint64_t firstStamp = packet.timestampUs;

  states.note_motion(1, reading(1016, 0, 9.80665, 0, 0, 30, 60));
  packet = next(client);
  EXPECT_EQ(packet.timestampUs - firstStamp, 16000u) << "the phone's spacing of its readings";
}

TEST_F(DsuServiceTest, EndOfMotionZeroesTheTurnInTheLastPacket) {
  Client client(service.port());
  subscribe(client, 0);
  states.note_motion(1, reading(5, 1, 2, 9, 100, 200, 300));
  const DataPacket moving = next(client);
  EXPECT_FLOAT_EQ(moving.gyro[0], 100);
  states.end_motion(1);
  const DataPacket still = next(client);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(still.gyro[i], 0) << i;
    EXPECT_EQ(still.accel[i], moving.accel[i]) << "the last tilt stays";
  }
  EXPECT_GT(still.timestampUs, moving.timestampUs);
  EXPECT_TRUE(client.quiet());
}

TEST_F(DsuServiceTest, SilenceZeroesTheTurnInTheLastPacket) {
  service.stop();
  states.set_motion_silence_ms(30);
  ASSERT_TRUE(service.start(loopback_any_port()));
  Client client(service.port());
  subscribe_empty(client, 1);
  states.set_player_present(2, true);
  EXPECT_EQ(next(client).connected, 1);
  states.note_motion(2, reading(5, 0, 0, 9.8, 0, 0, 90));
  EXPECT_FLOAT_EQ(next(client).gyro[1], -90);
  const DataPacket still = next(client);  // the watch's, after 30 ms
  EXPECT_EQ(still.slot, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(still.gyro[i], 0) << i;
  EXPECT_FALSE(states.state(2).motionLive);
}

TEST_F(DsuServiceTest, PlayersComingAndGoingShowInInfoAndPackets) {
  Client client(service.port());
  client.send(dsutest::info_request({0, 1, 2, 3}));
  int connected[4];
  for (int i = 0; i < 4; ++i) {
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    connected[(*answer)[20]] = (*answer)[21];
  }
  EXPECT_EQ(connected[0], 2);
  EXPECT_EQ(connected[1], 0);
  EXPECT_EQ(connected[3], 0);

  subscribe_empty(client, 3);
  states.set_player_present(4, true);
  EXPECT_EQ(next(client).state, 2);
  const BtnMsgRecord press[] = {record(9, 1)};
  states.note_pad_fields(4, press, 1);
  EXPECT_EQ(next(client).buttons2, DSU_TRIANGLE);
  states.set_player_present(4, false);
  const DataPacket gone = next(client);
  EXPECT_EQ(gone.connected, 0);
  EXPECT_EQ(gone.state, 0);
  EXPECT_EQ(gone.buttons2, 0);

  client.send(dsutest::info_request({3}));
  auto info = client.receive_type(DSU_MESSAGE_INFO);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)[21], 0);
}

TEST_F(DsuServiceTest, StoppedServiceSendsNothingAndPlayersGoOn) {
  Client client(service.port());
  subscribe(client, 0);
  service.stop();
  EXPECT_FALSE(service.running());
  const BtnMsgRecord press[] = {record(6, 1)};
  states.note_pad_fields(1, press, 1);
  states.note_motion(1, reading(1, 0, 0, 9.8, 1, 1, 1));
  EXPECT_TRUE(client.quiet());
  EXPECT_EQ(states.state(1).fields[6], 1);
  service.stop();
}

TEST(DsuServiceStart, TakenPortLeavesNothingRunning) {
  nettest::recorder();
  PlayerStates states;
  DsuService first(states);
  ASSERT_TRUE(first.start(loopback_any_port()));
  DsuServerOptions same = loopback_any_port();
  same.port = first.port();
  DsuService second(states);
  EXPECT_FALSE(second.start(same));
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.port(), 0);
}

}  // namespace
