#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "datagram_channel.h"
#include "dispatcher.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "wire.h"

namespace {

using nettest::frame;
using nettest::recorder;
using nettest::wait_until;

// Every body the dispatcher of the context under test receives.
std::mutex g_lock;
std::vector<std::vector<uint8_t>> g_bodies;

int32_t record_body(uint8_t* body) {
  std::lock_guard<std::mutex> g(g_lock);
  g_bodies.emplace_back(body, body + MAX_BODY_LENGTH);
  return 0;
}

std::vector<std::vector<uint8_t>> bodies() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_bodies;
}

class DatagramProcess : public testing::Test {
 protected:
  void SetUp() override {
    recorder().clear();
    std::lock_guard<std::mutex> g(g_lock);
    g_bodies.clear();
    context.dispatcher = record_body;
  }
  void deliver(const std::vector<uint8_t>& datagram, const char* address = "127.0.0.1", uint16_t port = 5000) {
    datagram_process(&context, datagram.data(), int(datagram.size()), body, address, port);
  }
  ServiceContext context;
  uint8_t body[MAX_BODY_LENGTH];
};

std::vector<uint8_t> key_body(uint8_t marker) { return {0x00, 0x03, 0x00, marker, 0, 0, 0, 1}; }

TEST_F(DatagramProcess, SequenceFilter) {
  struct Case {
    std::vector<uint32_t> sent;
    std::vector<uint32_t> dispatched;
  } cases[] = {
      {{1, 2, 2, 1, 3}, {1, 2, 3}},
      {{5, 0, 1}, {5, 0, 1}},
      {{0, 0, 0}, {0, 0, 0}},
      {{4294967295u, 7, 0, 7}, {4294967295u, 0, 7}},
  };
  for (const auto& c : cases) {
    SetUp();
    context.datagramSequences = DatagramSequenceTable{};
    for (uint32_t seq : c.sent) deliver(frame(key_body(uint8_t(seq)), seq));
    auto got = bodies();
    ASSERT_EQ(got.size(), c.dispatched.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i][2], uint8_t(c.dispatched[i]));
    EXPECT_TRUE(recorder().log().empty()) << "stale datagrams are dropped silently";
  }
}

TEST_F(DatagramProcess, BadDatagramsAreDroppedWithTheirLine) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* line;
  } cases[] = {
      {"empty", {}, "UDP接收错误\n"},
      {"shorter than a header", {0xA1, 0xB2, 0xC3, 0xD4, 0, 0}, "数据包头部错误\n"},
      {"wrong magic", frame(key_body(1), 1, 0xA1B2C3D5), "数据包头部错误\n"},
      {"body length 1013", frame(std::vector<uint8_t>(1013), 1), "数据包大小错误\n"},
      {"shorter than its body length", frame(key_body(1), 1, PACKET_MAGIC, 20), "数据包大小错误\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    deliver(c.datagram);
    EXPECT_TRUE(bodies().empty()) << c.name;
    EXPECT_EQ(recorder().log(), std::vector<std::string>{c.line}) << c.name;
  }
  EXPECT_EQ(context.datagramSequences.last_of("127.0.0.1", 5000), 0u) << "dropped datagrams leave the filter alone";
}

// Each sender is filtered on its own: one host's numbers never drop another's.
TEST_F(DatagramProcess, SequenceFilterIsPerSender) {
  struct Datagram {
    const char* address;
    uint16_t port;
    uint32_t sequence;
    bool dispatched;
  };
  const Datagram run[] = {
      {"127.0.0.1", 5000, 5, true},
      {"203.0.113.9", 7000, 4294967295u, true},  // a stranger's highest number
      {"127.0.0.1", 5000, 6, true},              // the phone goes on
      {"127.0.0.1", 5001, 1, true},              // the phone again, from a new port, numbering from 1
      {"127.0.0.1", 5000, 6, false},             // a repeat from the first port is still stale
      {"203.0.113.9", 7000, 7, false},
  };
  context.access.set_mode(AccessMode::any);  // the stranger is outside the LAN: only the filter is looked at here
  for (const Datagram& d : run) {
    const size_t before = bodies().size();
    deliver(frame(key_body(uint8_t(d.sequence)), d.sequence), d.address, d.port);
    EXPECT_EQ(bodies().size() - before, d.dispatched ? 1u : 0u) << d.address << ":" << d.port << " #" << d.sequence;
  }
}

TEST_F(DatagramProcess, SenderTableIsBoundedAndForgetsTheLeastRecentlyUsed) {
  char address[16];
  for (int i = 0; i <= DatagramSequenceTable::CAPACITY; ++i) {
    std::snprintf(address, sizeof address, "127.0.1.%d", i);
    deliver(frame(key_body(1), 100), address, 6000);
  }
  // The first sender made room for the last one; the second is still held.
  EXPECT_EQ(context.datagramSequences.last_of("127.0.1.0", 6000), 0u);
  EXPECT_EQ(context.datagramSequences.last_of("127.0.1.1", 6000), 100u);
  EXPECT_EQ(context.datagramSequences.last_of("127.0.1.64", 6000), 100u);
  // A forgotten sender starts afresh.
  const size_t before = bodies().size();
  deliver(frame(key_body(1), 3), "127.0.1.0", 6000);
  EXPECT_EQ(bodies().size(), before + 1);
}

// A host sending from many ports recycles its own entries: the phone's stays,
// so its stale "button down" after "up" is still dropped.
TEST_F(DatagramProcess, ManyPortsOfOneHostNeverEvictAnotherHostsSender) {
  struct Flood {
    const char* address;
    int ports;
  };
  struct Case {
    const char* name;
    std::vector<Flood> floods;
  } cases[] = {
      {"one host, as many ports as the table holds", {{"127.0.0.2", DatagramSequenceTable::CAPACITY}}},
      {"one host, many times that", {{"127.0.0.2", 10 * DatagramSequenceTable::CAPACITY}}},
      {"two hosts taking turns", {{"127.0.0.2", 40}, {"127.0.0.3", 40}, {"127.0.0.2", 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    context.datagramSequences = DatagramSequenceTable{};
    deliver(frame(key_body(1), 10), "127.0.0.1", 5000);  // down
    deliver(frame(key_body(2), 11), "127.0.0.1", 5000);  // up
    uint16_t port = 20000;
    for (const Flood& f : c.floods)
      for (int i = 0; i < f.ports; ++i) deliver(frame(key_body(3), 1), f.address, port++);
    const size_t before = bodies().size();
    deliver(frame(key_body(1), 10), "127.0.0.1", 5000);  // the "down" again, late
    EXPECT_EQ(bodies().size(), before) << "a stale datagram was taken afresh";
    EXPECT_EQ(context.datagramSequences.last_of("127.0.0.1", 5000), 11u);
    // The flooding host's most recent ports are still held.
    EXPECT_EQ(context.datagramSequences.last_of(c.floods.back().address, uint16_t(port - 1)), 1u);
  }
}

size_t lines_containing(const std::string& part) {
  size_t n = 0;
  for (const std::string& line : recorder().log()) n += line.find(part) != std::string::npos;
  return n;
}

// The policy is asked before anything else, the failed receive of a datagram
// too long for the buffer included: a refused sender makes no line but the
// policy's own (once a minute), however broken its datagrams.
TEST_F(DatagramProcess, ARefusedSenderMakesNoLineOfItsOwn) {
  struct Case {
    const char* sender;  // beyond the LAN: refused by the default policy
    std::vector<uint8_t> datagram;
    int length;  // -1: a receive that failed (the datagram was too long)
  } cases[] = {
      {"203.0.113.1", {}, -1},
      {"203.0.113.2", {0xA1, 0xB2, 0xC3, 0xD4, 0, 0}, 6},
      {"203.0.113.3", frame(key_body(1), 1, 0xA1B2C3D5), -2},
      {"203.0.113.4", frame(std::vector<uint8_t>(1013), 1), -2},
  };
  for (Case& c : cases) {
    SetUp();
    const int length = c.length == -2 ? int(c.datagram.size()) : c.length;
    for (int i = 0; i < 3; ++i) datagram_process(&context, c.datagram.data(), length, body, c.sender, 4000);
    const auto lines = recorder().log();
    ASSERT_EQ(lines.size(), 1u) << c.sender;
    EXPECT_EQ(lines[0].rfind(std::string("已拒绝") + c.sender, 0), 0u) << lines[0];
    EXPECT_TRUE(bodies().empty());
  }
  // A receive that failed with no sender known still says so.
  SetUp();
  datagram_process(&context, nullptr, -1, body, "", 0);
  EXPECT_EQ(recorder().log(), std::vector<std::string>{"UDP接收错误\n"});
}

TEST_F(DatagramProcess, PictureRequestsAreIgnoredWithALine) {
  deliver(frame({0x00, 0x06, 0x00, 0x03, 0, 0, 0, 0}, 1));
  EXPECT_TRUE(bodies().empty());
  EXPECT_EQ(recorder().log(), std::vector<std::string>{"UDP图片请求已忽略(无法回复)\n"});
}

TEST_F(DatagramProcess, BodyOf1012IsAccepted) {
  std::vector<uint8_t> big(1012, 0x77);
  big[0] = 0;
  big[1] = 9;
  deliver(frame(big, 1));
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0][1011], 0x77);
  EXPECT_EQ(bodies()[0][1012], 0) << "nothing beyond the body";
}

TEST_F(DatagramProcess, NoStaleBytesFromEarlierDatagramsReachTheHandler) {
  std::vector<uint8_t> long_body(40, 0xEE);
  long_body[0] = 0;
  long_body[1] = 9;
  deliver(frame(long_body, 1));
  deliver(frame({0x00, 0x09}, 2));
  auto got = bodies();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 2; i < got[1].size(); ++i) ASSERT_EQ(got[1][i], 0) << i;
}

TEST(DatagramChannel, ServiceDispatchesDatagramsAndSendsNothingBack) {
  static std::mutex lock;
  static int pads = 0;
  static int pictures = 0;
  set_message_handler(MSG_TYPE_PAD, [](uint8_t*) {
    std::lock_guard<std::mutex> g(lock);
    ++pads;
  });
  set_message_handler(MSG_TYPE_PICTURE, [](uint8_t*) {
    std::lock_guard<std::mutex> g(lock);
    ++pictures;
  });
  ServiceContext* service = nettest::start_test_service();
  int phone = loopback::udp_open();
  auto picture = frame({0x00, 0x06, 0x00, 0x03, 0, 0, 0, 0}, 1);
  loopback::udp_send(phone, picture.data(), picture.size(), service->info.udpPort);
  auto pad = frame({0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 100}, 2);
  loopback::udp_send(phone, pad.data(), pad.size(), service->info.udpPort);
  std::vector<uint8_t> oversized(1025, 0);
  loopback::udp_send(phone, oversized.data(), oversized.size(), service->info.udpPort);

  EXPECT_TRUE(wait_until([] {
    std::lock_guard<std::mutex> g(lock);
    return pads == 1;
  }));
  EXPECT_TRUE(wait_until([] { return recorder().count("UDP图片请求已忽略(无法回复)\n") == 1; }));
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(pictures, 0) << "a picture request over the datagram channel is never captured";
  }
  EXPECT_TRUE(wait_until([] { return recorder().count("UDP接收错误\n") >= 1; }));
  EXPECT_EQ(socket_check_fd(phone, 100), 0) << "the channel never replies";
  loopback::close_fd(phone);
  nettest::stop_and_settle(service);
  set_message_handler(MSG_TYPE_PAD, nullptr);
  set_message_handler(MSG_TYPE_PICTURE, nullptr);
}

// A clock that leaps a minute at every reading: the policy then logs every
// refusal, one line per datagram it was asked about.
std::atomic<int64_t> g_leaping_ms{0};
int64_t leaping_clock() { return g_leaping_ms += 61000; }

// An unapproved sender's oversized datagrams, through the real socket: the
// receive gives their sender, the policy refuses it, and no "UDP接收错误"
// line is made for them.
TEST(DatagramChannel, ARefusedSendersOversizedDatagramsMakeNoReceiveErrorLines) {
  ServiceContext* service = nettest::start_test_service();
  service->access.set_mode(AccessMode::paired);  // nobody approved: loopback datagrams are refused
  service->access.set_clock(leaping_clock);
  recorder().clear();
  int stranger = loopback::udp_open();
  const std::vector<uint8_t> oversized(DATAGRAM_BUFFER_SIZE + 100, 0x5A);
  // In batches, each taken before the next is sent: none is lost to a full socket buffer.
  size_t sent = 0;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 20; ++i, ++sent)
      ASSERT_EQ(loopback::udp_send(stranger, oversized.data(), oversized.size(), service->info.udpPort),
                int(oversized.size()));
    ASSERT_TRUE(wait_until([&] { return lines_containing("已拒绝127.0.0.1") >= sent; }))
        << lines_containing("已拒绝127.0.0.1") << " of " << sent << " refused";
  }
  EXPECT_EQ(recorder().count("UDP接收错误\n"), 0u);
  EXPECT_EQ(recorder().log().size(), sent) << "only the policy's lines";
  loopback::close_fd(stranger);
  nettest::stop_and_settle(service);
}

}  // namespace
