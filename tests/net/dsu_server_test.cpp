// The DSU server on loopback, spoken to as an emulator speaks to it: the
// version, slot info, subscriptions by slot, by MAC and for every slot, a
// packet per published change, the lapse of a subscription, bad requests
// dropped (and logged at most once per gap), the bound on clients, the
// access check, a taken port, and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access_policy.h"
#include "dsu_server.h"
#include "dsu_test_client.h"
#include "net_test_support.h"

namespace {

using dsutest::Bytes;
using dsutest::Client;

// The server's clock: tests move it instead of waiting.
std::atomic<int64_t> g_nowMs{1000000};
int64_t fake_now() { return g_nowMs.load(); }

DsuServerOptions test_options() {
  DsuServerOptions options;
  options.port = 0;
  options.nowMs = fake_now;
  return options;
}

DsuPadReport present(uint8_t buttons2 = 0) {
  DsuPadReport report;
  report.connected = true;
  report.buttons2 = buttons2;
  return report;
}

class DsuServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder();
    server = std::make_unique<DsuServer>(test_options());
    ASSERT_TRUE(server->start());
  }
  void restart(const DsuServerOptions& options) {
    server = std::make_unique<DsuServer>(options);
    ASSERT_TRUE(server->start());
  }
  uint16_t port() const { return server->port(); }

  std::unique_ptr<DsuServer> server;
};

std::vector<std::string> dsu_lines() {
  std::vector<std::string> found;
  for (const std::string& line : nettest::recorder().log())
    if (line.rfind("DSU", 0) == 0) found.push_back(line);
  return found;
}

TEST_F(DsuServerTest, AnswersTheVersionWithItsIdAndCrc) {
  Client client(port());
  client.send(dsutest::version_request());
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), DSU_VERSION_ANSWER_SIZE);
  EXPECT_TRUE(dsutest::sound_answer(*answer));
  EXPECT_EQ(dsutest::le32(*answer, 12), server->server_id());
  EXPECT_EQ(dsutest::le32(*answer, 16), 0x100000u);
  EXPECT_EQ(dsutest::le16(*answer, 20), 1001);
}

TEST_F(DsuServerTest, ServerIdsDifferFromStartToStart) {
  std::set<uint32_t> ids;
  for (int i = 0; i < 8; ++i) ids.insert(DsuServer(test_options()).server_id());
  EXPECT_GT(ids.size(), 1u);
}

TEST_F(DsuServerTest, AnswersInfoForEachSlotAskedInOrder) {
  server->publish(0, present());
  server->publish(2, present());
  Client client(port());
  client.send(dsutest::info_request({3, 0, 2, 1}));
  const int slots[] = {3, 0, 2, 1};
  const int states[] = {0, 2, 2, 0};
  for (int i = 0; i < 4; ++i) {
    auto answer = client.receive();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->size(), DSU_INFO_ANSWER_SIZE);
    EXPECT_TRUE(dsutest::sound_answer(*answer));
    EXPECT_EQ(dsutest::le32(*answer, 16), 0x100001u);
    EXPECT_EQ((*answer)[20], slots[i]);
    EXPECT_EQ((*answer)[21], states[i]) << "slot " << slots[i];
    EXPECT_EQ((*answer)[22], states[i] == 2 ? 2 : 0) << "model";
  }
}

TEST_F(DsuServerTest, SubscriberGetsTheStateAtOnceThenEachChangeOfItsSlot) {
  server->publish(1, present(DSU_CROSS));
  Client client(port());
  client.send(dsutest::data_request(1, 1));
  auto first = client.receive();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), DSU_DATA_PACKET_SIZE);
  EXPECT_TRUE(dsutest::sound_answer(*first));
  auto data = dsutest::read_data_packet(*first);
  EXPECT_EQ(data.slot, 1);
  EXPECT_EQ(data.state, 2);
  EXPECT_EQ(data.connected, 1);
  EXPECT_EQ(data.number, 1u);
  EXPECT_EQ(data.buttons2, DSU_CROSS);

  server->publish(1, present(DSU_CIRCLE));
  server->publish(0, present(DSU_SQUARE));  // another slot: not this client's
  server->publish(1, present(DSU_TRIANGLE));
  const uint8_t expected[] = {DSU_CIRCLE, DSU_TRIANGLE};
  for (int i = 0; i < 2; ++i) {
    auto packet = client.receive();
    ASSERT_TRUE(packet) << i;
    data = dsutest::read_data_packet(*packet);
    EXPECT_EQ(data.slot, 1);
    EXPECT_EQ(data.number, uint32_t(2 + i));
    EXPECT_EQ(data.buttons2, expected[i]);
  }
}

TEST_F(DsuServerTest, SubscriptionsBySlotByMacAndForAll) {
  struct Case {
    const char* what;
    uint8_t flags;
    uint8_t slot;
    Bytes mac;
    std::vector<int> slots;  // the slots whose packets come
  };
  const Bytes noMac(6, 0);
  const Case cases[] = {
      {"slot 2", 1, 2, noMac, {2}},
      {"MAC of slot 3", 2, 0, {0x02, 'T', 'V', 'X', 0, 4}, {3}},
      {"unknown MAC", 2, 0, {0x02, 'T', 'V', 'X', 0, 9}, {}},
      {"slot 9", 1, 9, noMac, {}},
      {"slot 0 and MAC of slot 1", 3, 0, {0x02, 'T', 'V', 'X', 0, 2}, {0, 1}},
      {"every slot", 0, 3, noMac, {0, 1, 2, 3}},
  };
  for (int slot = 0; slot < DSU_SLOTS; ++slot) server->publish(slot, present());
  for (const Case& c : cases) {
    Client client(port());
    // The version's answer marks the end of what the subscription sent at once.
    client.send(dsutest::data_request(c.flags, c.slot, c.mac));
    client.send(dsutest::version_request());
    std::vector<int> atOnce;
    for (;;) {
      auto packet = client.receive();
      ASSERT_TRUE(packet) << c.what;
      if (dsutest::le32(*packet, 16) == DSU_MESSAGE_VERSION) break;
      atOnce.push_back(dsutest::read_data_packet(*packet).slot);
    }
    EXPECT_EQ(atOnce, c.slots) << c.what << ": the state at once";

    for (int slot = 0; slot < DSU_SLOTS; ++slot) server->publish(slot, present(DSU_L1));
    std::vector<int> published;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      auto packet = client.receive();
      ASSERT_TRUE(packet) << c.what;
      published.push_back(dsutest::read_data_packet(*packet).slot);
    }
    EXPECT_EQ(published, c.slots) << c.what << ": each change";
    EXPECT_TRUE(client.quiet()) << c.what;
  }
}

TEST_F(DsuServerTest, SlotWithoutPlayerSendsNothingUntilItsPlayerComes) {
  Client client(port());
  client.send(dsutest::data_request(1, 3));
  client.send(dsutest::version_request());
  auto next = client.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(dsutest::le32(*next, 16), 0x100000u) << "no data packet for an empty slot";

  server->publish(3, present(DSU_R1));
  auto packet = client.receive();
  ASSERT_TRUE(packet);
  const auto data = dsutest::read_data_packet(*packet);
  EXPECT_EQ(data.slot, 3);
  EXPECT_EQ(data.buttons2, DSU_R1);
}

TEST_F(DsuServerTest, PlayerWhoLeavesIsReportedDisconnected) {
  server->publish(1, present(DSU_CROSS));
  Client client(port());
  client.send(dsutest::data_request(1, 1));
  ASSERT_TRUE(client.receive());
  server->publish(1, DsuPadReport{});
  auto packet = client.receive();
  ASSERT_TRUE(packet);
  const auto data = dsutest::read_data_packet(*packet);
  EXPECT_EQ(data.state, 0);
  EXPECT_EQ(data.connected, 0);
  EXPECT_EQ(data.buttons2, 0);

  client.send(dsutest::info_request({1}));
  auto info = client.receive_type(DSU_MESSAGE_INFO);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)[21], 0);
}

TEST_F(DsuServerTest, SubscriptionLapsesWithoutRequestsAndComesBackWithOne) {
  DsuServerOptions options = test_options();
  options.subscriptionLapseMs = 5000;
  restart(options);
  server->publish(0, present());
  server->publish(1, present());
  Client early(port());
  const int64_t t0 = g_nowMs.load();
  early.send(dsutest::data_request(1, 0));
  ASSERT_TRUE(early.receive());
  g_nowMs = t0 + 3000;
  early.send(dsutest::data_request(1, 1));
  ASSERT_TRUE(early.receive());

  g_nowMs = t0 + 4999;
  server->publish(0, present(DSU_CROSS));
  ASSERT_TRUE(early.receive()) << "still within the lapse";

  // Slot 0 was last asked for 5 s ago, slot 1 2 s ago.
  g_nowMs = t0 + 5000;
  server->publish(0, present(DSU_CIRCLE));
  server->publish(1, present(DSU_TRIANGLE));
  auto packet = early.receive();
  ASSERT_TRUE(packet);
  EXPECT_EQ(dsutest::read_data_packet(*packet).slot, 1) << "slot 0's subscription lapsed, slot 1's did not";

  // No request for 5 s at all: the client is forgotten.
  g_nowMs = t0 + 8000;
  Client late(port());
  late.send(dsutest::data_request(1, 0));
  ASSERT_TRUE(late.receive());
  server->publish(1, present(DSU_SQUARE));
  server->publish(0, present(DSU_TRIANGLE));
  auto marker = late.receive();
  ASSERT_TRUE(marker);
  EXPECT_EQ(dsutest::read_data_packet(*marker).slot, 0);
  EXPECT_TRUE(early.quiet()) << "a lapsed client gets nothing";

  early.send(dsutest::data_request(1, 0));
  auto again = early.receive();
  ASSERT_TRUE(again);
  const auto data = dsutest::read_data_packet(*again);
  EXPECT_EQ(data.slot, 0);
  EXPECT_EQ(data.buttons2, DSU_TRIANGLE) << "the state at once on asking again";
}

TEST_F(DsuServerTest, BadRequestsAreDroppedAndLoggedAtMostOncePerGap) {
  DsuServerOptions options = test_options();
  options.badPacketLogGapMs = 5000;
  restart(options);
  Bytes wrongCrc = dsutest::version_request();
  wrongCrc[8] ^= 1;
  Bytes wrongMagic = dsutest::version_request();
  wrongMagic[0] = 'X';
  dsutest::seal(wrongMagic);
  Bytes wrongVersion = dsutest::version_request();
  wrongVersion[4] = 0xEA;
  dsutest::seal(wrongVersion);
  Bytes lengthBeyond = dsutest::version_request();
  lengthBeyond[6] = 40;
  dsutest::seal(lengthBeyond);
  const std::vector<Bytes> bad = {
      wrongCrc,
      wrongMagic,
      wrongVersion,
      lengthBeyond,
      Bytes{},
      Bytes(19, 0),
      dsutest::request(0x100003, {}),
      dsutest::info_request({0, 1, 2, 3, 0}, 5),
      dsutest::request(0x100002, {1}),
      Bytes(600, 0x44),  // longer than any request: refused whole
  };
  const size_t linesBefore = dsu_lines().size();
  Client client(port());
  for (const Bytes& packet : bad) {
    client.send(packet);
    client.send(dsutest::version_request());
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), DSU_VERSION_ANSWER_SIZE) << "only the good request is answered";
    EXPECT_TRUE(client.quiet());
  }
  std::vector<std::string> lines = dsu_lines();
  ASSERT_EQ(lines.size(), linesBefore + 1) << "one line for the lot";
  EXPECT_NE(lines.back().find("DSU: 已忽略来自127.0.0.1的请求(校验和错误)"), std::string::npos) << lines.back();

  g_nowMs += 5000;
  client.send(wrongCrc);
  client.send(dsutest::version_request());
  ASSERT_TRUE(client.receive());
  lines = dsu_lines();
  ASSERT_EQ(lines.size(), linesBefore + 2);
  EXPECT_NE(lines.back().find("此前还有" + std::to_string(bad.size() - 1) + "个未记录"), std::string::npos)
      << lines.back();
}

TEST_F(DsuServerTest, DatagramLongerThanItsLengthIsCutAndAnswered) {
  Client client(port());
  Bytes packet = dsutest::version_request();
  packet.insert(packet.end(), {9, 9, 9, 9});
  client.send(packet);
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(dsutest::le16(*answer, 20), 1001);
}

TEST_F(DsuServerTest, ServesSixteenClientsAndIgnoresMoreUntilOneLapses) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 17; ++i) clients.push_back(std::make_unique<Client>(port()));
  for (int i = 0; i < 16; ++i) {
    clients[i]->send(dsutest::version_request());
    ASSERT_TRUE(clients[i]->receive()) << "client " << i;
  }
  clients[16]->send(dsutest::version_request());
  clients[0]->send(dsutest::version_request());
  ASSERT_TRUE(clients[0]->receive());
  EXPECT_TRUE(clients[16]->quiet()) << "the seventeenth client is ignored";
  EXPECT_TRUE(nettest::wait_until([] {
    const auto lines = dsu_lines();
    return !lines.empty() && lines.back().find("DSU: 已忽略来自127.0.0.1的请求(客户端已满)") != std::string::npos;
  }));

  g_nowMs += 5000;
  clients[16]->send(dsutest::version_request());
  EXPECT_TRUE(clients[16]->receive()) << "served once the others lapsed";
}

// The addresses the server asked about, from its thread.
struct Asked {
  std::mutex lock;
  std::vector<std::string> addresses;
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> g(lock);
    return addresses;
  }
};

bool refuse_everyone(const char* address, void* context) {
  auto* asked = static_cast<Asked*>(context);
  std::lock_guard<std::mutex> g(asked->lock);
  asked->addresses.push_back(address);
  return false;
}

TEST_F(DsuServerTest, RefusedSenderGetsNothingAndMakesNoLine) {
  Asked asked;
  DsuServerOptions options = test_options();
  options.admits = refuse_everyone;
  options.admitContext = &asked;
  restart(options);
  server->publish(0, present());
  Client stranger(port());
  const size_t linesBefore = dsu_lines().size();
  stranger.send(dsutest::version_request());
  stranger.send(dsutest::data_request(0, 0));
  stranger.send(Bytes(7, 1));  // a bad request: not even a line for it
  // Each datagram was asked about before anything else was done with it.
  ASSERT_TRUE(nettest::wait_until([&] { return asked.copy().size() == 3; }));
  for (const std::string& address : asked.copy()) EXPECT_EQ(address, "127.0.0.1");
  server->publish(0, present(DSU_CROSS));
  EXPECT_TRUE(stranger.quiet()) << "no answer, no subscription";
  EXPECT_EQ(dsu_lines().size(), linesBefore);
}

TEST(DsuAccess, ThePolicyDecidesAtTheDsuDoor) {
  nettest::recorder();
  AccessPolicy policy;
  struct Case {
    AccessMode mode;
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {AccessMode::lan, "127.0.0.1", true},  {AccessMode::lan, "192.168.1.20", true},
      {AccessMode::lan, "203.0.113.5", false}, {AccessMode::paired, "10.0.0.7", true},
      {AccessMode::paired, "198.51.100.9", false}, {AccessMode::any, "203.0.113.5", true},
  };
  for (const Case& c : cases) {
    policy.set_mode(c.mode);
    EXPECT_EQ(dsu_admits_by_policy(c.address, &policy), c.admitted) << access_mode_name(c.mode) << " " << c.address;
  }
  bool named = false;
  for (const std::string& line : nettest::recorder().log())
    named = named || (line.find("203.0.113.5") != std::string::npos && line.find("DSU请求") != std::string::npos);
  EXPECT_TRUE(named) << "the refusal's line names the door";
}

TEST_F(DsuServerTest, TakenPortFailsWithALineAndTheFirstServerGoesOn) {
  DsuServerOptions options = test_options();
  options.port = port();
  DsuServer second(options);
  EXPECT_FALSE(second.start());
  const auto lines = dsu_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("DSU 服务器未能启动: 无法在 127.0.0.1:" + std::to_string(port()) + " 接收"),
            std::string::npos)
      << lines.back();
  Client client(port());
  client.send(dsutest::version_request());
  EXPECT_TRUE(client.receive());
}

TEST_F(DsuServerTest, StartSaysWhereItListens) {
  const auto lines = dsu_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "DSU 服务器已启动: 127.0.0.1:" + std::to_string(port()) + "\n");
}

TEST_F(DsuServerTest, StopEndsSendingAndFreesThePort) {
  server->publish(0, present());
  Client client(port());
  client.send(dsutest::data_request(1, 0));
  ASSERT_TRUE(client.receive());
  const uint16_t was = port();
  server->stop();
  server->stop();
  server->publish(0, present(DSU_CROSS));
  EXPECT_TRUE(client.quiet());

  DsuServerOptions options = test_options();
  options.port = was;
  DsuServer again(options);
  ASSERT_TRUE(again.start()) << "the port is free again";
  client.send(dsutest::version_request());
  EXPECT_TRUE(client.receive());
}

TEST_F(DsuServerTest, StartAndStopWhilePublishersRun) {
  std::atomic<bool> done{false};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 2; ++t)
    publishers.emplace_back([&, t] {
      for (uint8_t n = 0; !done.load(); ++n) server->publish(t, present(n));
    });
  for (int round = 0; round < 20; ++round) {
    server->stop();
    ASSERT_TRUE(server->start());
    Client client(port());
    client.send(dsutest::data_request(0, 0));
    ASSERT_TRUE(client.receive_type(DSU_MESSAGE_DATA)) << round;
  }
  done = true;
  for (auto& thread : publishers) thread.join();
}

TEST_F(DsuServerTest, PacketNumbersOfConcurrentPublishesAreEachUsedOnce) {
  server->publish(2, present());
  Client client(port());
  client.send(dsutest::data_request(1, 2));
  ASSERT_TRUE(client.receive());
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> publishers;
  for (int t = 0; t < kThreads; ++t)
    publishers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) server->publish(2, present(DSU_R2));
    });
  std::set<uint32_t> numbers;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto packet = client.receive();
    ASSERT_TRUE(packet) << i;
    numbers.insert(dsutest::read_data_packet(*packet).number);
  }
  for (auto& thread : publishers) thread.join();
  ASSERT_EQ(numbers.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*numbers.begin(), 2u);
  EXPECT_EQ(*numbers.rbegin(), uint32_t(kThreads * kEach + 1));
}

}  // namespace
