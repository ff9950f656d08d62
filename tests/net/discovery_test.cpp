#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "discovery.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "wire.h"

namespace {

using nettest::recorder;
using nettest::wait_until;

std::vector<uint8_t> query(const char* name, uint32_t info_length = 132, size_t size = 140) {
  std::vector<uint8_t> q(size, 0);
  store_be32(q.data(), DISCOVERY_MAGIC);
  store_be32(q.data() + 4, info_length);
  store_be16(q.data() + 8, 1111);
  store_be16(q.data() + 10, 2222);
  std::memset(q.data() + 12, 'a', 64);  // the phone's own address bytes
  std::strncpy(reinterpret_cast<char*>(q.data() + 76), name, 63);
  return q;
}

// Receives one 140-byte answer on `fd`; empty when none came. The port it
// came from goes to `from_port` when given.
std::vector<uint8_t> answer(int fd, int ms = 2000, uint16_t* from_port = nullptr) {
  if (socket_check_fd(fd, ms) != 1) return {};
  std::vector<uint8_t> a(1500);
  uint16_t port = 0;
  char from[16];
  int n = socket_receive_from(fd, a.data(), int(a.size()), &port, from);
  a.resize(n > 0 ? size_t(n) : 0);
  if (from_port) *from_port = port;
  return a;
}

TEST(Discovery, ValidQueryIsAnsweredFromTheDatagramPortAndRemembered) {
  ServiceContext* service = nettest::start_test_service();
  int phone = socket_udp_bind(0, 0, false);
  uint16_t phone_port = 0;
  socket_address(phone, &phone_port);
  auto q = query("my phone");
  std::vector<uint8_t> got;
  uint16_t answered_from = 0;
  // The discovery thread binds its port just after start; resend until it answers.
  ASSERT_TRUE(nettest::wait_until([&] {
    loopback::udp_send(phone, q.data(), q.size(), service->limits.discoveryFirstPort);
    got = answer(phone, 100, &answered_from);
    return !got.empty();
  }));
  ASSERT_EQ(got.size(), 140u);
  EXPECT_EQ(answered_from, service->info.udpPort) << "answers leave from the datagram channel's socket";
  EXPECT_EQ(load_be32(got.data()), DISCOVERY_MAGIC);
  EXPECT_EQ(load_be32(got.data() + 4), 132u);
  EXPECT_EQ(load_be16(got.data() + 8), service->info.tcpPort);
  EXPECT_EQ(load_be16(got.data() + 10), service->info.udpPort);
  EXPECT_TRUE(std::all_of(got.begin() + 12, got.begin() + 76, [](uint8_t b) { return b == 0; }));
  char name[64];
  std::memcpy(name, got.data() + 76, 64);
  EXPECT_EQ(0, std::memcmp(name, service->info.name, 64));

  ServiceInfo last = load_last_query(*service);
  EXPECT_STREQ(last.address, "127.0.0.1");
  EXPECT_EQ(last.address[10], 'a') << "bytes after the terminator keep the phone's";
  EXPECT_EQ(last.udpPort, phone_port);
  EXPECT_EQ(last.tcpPort, 1111);
  EXPECT_STREQ(last.name, "my phone");

  // A second phone's query replaces the remembered one.
  int other = socket_udp_bind(0, 0, false);
  auto q2 = query("second");
  loopback::udp_send(other, q2.data(), q2.size(), service->limits.discoveryFirstPort);
  EXPECT_EQ(answer(other).size(), 140u);
  EXPECT_STREQ(load_last_query(*service).name, "second");
  socket_close(other);
  socket_close(phone);
  nettest::stop_and_settle(service);
}

TEST(Discovery, MalformedQueries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool format_line;
  } cases[] = {
      {"infoLength 131", query("x", 131), true},
      {"wrong magic", [] { auto q = query("x"); q[0] ^= 1; return q; }(), true},
      {"139 bytes", query("x", 132, 139), false},
      {"141 bytes", query("x", 132, 141), false},
  };
  for (const auto& c : cases) {
    ServiceInfo record{};
    testing::internal::CaptureStdout();
    bool ok = discovery_parse_query(c.datagram.data(), int(c.datagram.size()), "127.0.0.1", 5, &record);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(out, c.format_line ? "broadcast format error\n" : "") << c.name;
  }
}

// The sender is asked about before its datagram is looked at: a refused
// sender's malformed query prints no format error, an admitted one's does.
TEST(Discovery, ARefusedSendersMalformedQueryPrintsNothing) {
  int server = socket_udp_bind(0, 0, false);
  ASSERT_GT(server, 0);
  uint16_t port = 0;
  socket_address(server, &port);
  int phone = loopback::udp_open();
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool admitted;
    const char* printed;
  } cases[] = {
      {"refused, infoLength 131", query("x", 131), false, ""},
      {"refused, wrong magic", [] { auto q = query("x"); q[0] ^= 1; return q; }(), false, ""},
      {"refused, too long to receive", query("x", 132, 400), false, ""},
      {"admitted, infoLength 131", query("x", 131), true, "broadcast format error\n"},
  };
  for (const Case& c : cases) {
    struct Asked {
      bool admit;
      std::string address;
    } asked{c.admitted, ""};
    const DiscoveryAdmit admits = [](const char* address, void* context) {
      auto* a = static_cast<Asked*>(context);
      a->address = address;
      return a->admit;
    };
    loopback::udp_send(phone, c.datagram.data(), c.datagram.size(), port);
    ServiceInfo record{};
    testing::internal::CaptureStdout();
    const bool taken = discovery_receive_query(server, &record, 2000, admits, &asked);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(taken) << c.name;
    EXPECT_EQ(asked.address, "127.0.0.1") << c.name;
    EXPECT_EQ(out, c.printed) << c.name;
  }
  // The service's own rule: the discovery door of its policy.
  ServiceContext context;
  EXPECT_TRUE(discovery_admits("127.0.0.1", &context));
  EXPECT_FALSE(discovery_admits("203.0.113.5", &context));
  context.access.set_mode(AccessMode::any);
  EXPECT_TRUE(discovery_admits("203.0.113.5", &context));
  loopback::close_fd(phone);
  socket_close(server);
}

TEST(Discovery, MalformedQueryToTheServiceIsNotAnswered) {
  ServiceContext* service = nettest::start_test_service();
  int phone = socket_udp_bind(0, 0, false);
  auto bad = query("x", 131);
  auto good = query("good");
  // Once a valid query is answered, the port is bound; the bad one before it must not be.
  ASSERT_TRUE(nettest::wait_until([&] {
    loopback::udp_send(phone, good.data(), good.size(), service->limits.discoveryFirstPort);
    return !answer(phone, 100).empty();
  }));
  while (!answer(phone, 50).empty()) {
  }
  loopback::udp_send(phone, bad.data(), bad.size(), service->limits.discoveryFirstPort);
  EXPECT_TRUE(answer(phone, 300).empty());
  EXPECT_STREQ(load_last_query(*service).name, "good");
  socket_close(phone);
  nettest::stop_and_settle(service);
}

TEST(Discovery, TakenPortMovesToTheNext) {
  uint16_t first = loopback::free_udp_port();
  int holder = loopback::udp_hold_exclusive(first);
  ASSERT_GT(holder, 0);
  testing::internal::CaptureStdout();
  int s = discovery_open_socket(first, 2);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GT(s, 0);
  uint16_t bound = 0;
  socket_address(s, &bound);
  EXPECT_EQ(bound, first + 1);
  // The bind failure's own line comes first, from the socket layer.
  EXPECT_NE(out.find("bind error "), std::string::npos) << out;
  EXPECT_NE(out.find("fail to create udp socket with port:" + std::to_string(first) + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("port:" + std::to_string(first + 1)), std::string::npos) << out;
  socket_close(s);
  loopback::close_fd(holder);
}

TEST(Discovery, EveryPortTakenIsLoggedForTheWindow) {
  uint16_t first = loopback::free_udp_port();
  int holder = loopback::udp_hold_exclusive(first);
  ASSERT_GT(holder, 0);
  recorder().clear();
  ServiceContext* service = nettest::start_test_service(300, 300, first);
  const std::string line = "搜索服务启动失败: UDP端口" + std::to_string(first) + "-" + std::to_string(first) +
                           "均被占用, 手机将无法搜索到本机\n";
  EXPECT_TRUE(wait_until([&] { return recorder().count(line) == 1; }));
  loopback::close_fd(holder);
  nettest::stop_and_settle(service);
}

}  // namespace
