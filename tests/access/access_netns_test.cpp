// The default policy against a phone outside the LAN. The test makes two
// network namespaces of its own joined by a veth pair: the server's with
// 198.51.100.1 and the phone's with 198.51.100.2 (documentation addresses).
// Nothing is sent to any address outside these namespaces. Without root or
// iproute2 the test is skipped with the reason, except under CI (CI=true),
// which runs as root: there a skip would hide that the test never ran.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "dispatcher.h"
#include "input_handlers.h"
#include "key_injection.h"
#include "key_sink_fake.h"
#include "link_state.h"
#include "net_test_support.h"
#include "service.h"
#include "web_endpoint.h"
#include "wire.h"

namespace {

using nettest::frame;
using nettest::recorder;
using nettest::wait_until;

constexpr const char* kServerAddress = "198.51.100.1";
constexpr const char* kPhoneAddress = "198.51.100.2";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The two namespaces and the veth pair; removed again at the end.
class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(::getpid());
    server_ = "tavix-srv-" + id;
    phone_ = "tavix-phone-" + id;
    const std::string veth_server = "tvxs" + id, veth_phone = "tvxp" + id;
    if (::geteuid() != 0) {
      reason_ = "namespaces need root";
      return;
    }
    if (!run("ip -V")) {
      reason_ = "ip (iproute2) is not installed";
      return;
    }
    const std::string steps[] = {
        "ip netns add " + server_,
        "ip netns add " + phone_,
        "ip netns exec " + server_ + " ip link set lo up",
        "ip netns exec " + phone_ + " ip link set lo up",
        "ip link add " + veth_server + " netns " + server_ + " type veth peer name " + veth_phone + " netns " + phone_,
        "ip netns exec " + server_ + " ip addr add " + kServerAddress + "/24 dev " + veth_server,
        "ip netns exec " + phone_ + " ip addr add " + kPhoneAddress + "/24 dev " + veth_phone,
        "ip netns exec " + server_ + " ip link set " + veth_server + " up",
        "ip netns exec " + phone_ + " ip link set " + veth_phone + " up",
    };
    for (const std::string& step : steps) {
      if (!run(step)) {
        reason_ = "cannot make network namespaces (" + step + " failed)";
        return;
      }
    }
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) reason_ = "cannot open this thread's network namespace";
  }
  ~Namespaces() {
    if (home_ >= 0) ::close(home_);
    run("ip netns del " + server_);
    run("ip netns del " + phone_);
  }
  const std::string& unavailable() const { return reason_; }

  // Runs `fn` on this thread inside the named namespace; sockets made there
  // stay there.
  template <typename Fn>
  void in(const std::string& name, Fn fn) {
    int target = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
    ::close(target);
    fn();
    ASSERT_EQ(::setns(home_, CLONE_NEWNET), 0);
  }
  const std::string& server() const { return server_; }
  const std::string& phone() const { return phone_; }

 private:
  std::string server_, phone_, reason_;
  int home_ = -1;
};

int udp_socket_at(const char* address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in to(const char* address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

void send_datagram(int fd, const std::vector<uint8_t>& bytes, const char* address, uint16_t port) {
  sockaddr_in a = to(address, port);
  ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            ssize_t(bytes.size()));
}

int tcp_connect(const char* address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = to(address, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed the connection without sending a byte (a close
// with our request unread arrives as a reset).
bool closed_unanswered(int fd, int ms = 2000) {
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// True when a datagram arrives within `ms`.
bool answered(int fd, int ms) {
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  uint8_t buffer[256];
  return ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

std::vector<uint8_t> discovery_query() {
  std::vector<uint8_t> q(DISCOVERY_PACKET_SIZE, 0);
  store_be32(q.data(), DISCOVERY_MAGIC);
  store_be32(q.data() + 4, SERVICE_INFO_SIZE);
  std::memcpy(q.data() + 12 + 64, "far phone", 9);
  return q;
}

const std::vector<uint8_t> kKeyPress = {0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, uint8_t(KEY_DOWN)};

size_t log_lines_naming(const std::string& address) {
  size_t n = 0;
  for (auto& line : recorder().log()) n += line.find(address) != std::string::npos;
  return n;
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TEST(AccessBeyondTheLan, TheDefaultPolicyRefusesAPhoneOutsideItAndServesLoopback) {
  Namespaces ns;
  if (!ns.unavailable().empty() && under_ci()) FAIL() << "CI=true, yet " << ns.unavailable();
  if (!ns.unavailable().empty()) GTEST_SKIP() << ns.unavailable();
  recorder().clear();
  set_key_sink(&recording_key_sink());
  install_input_handlers();

  ServiceContext* service = nullptr;
  WebEndpointHandle web;
  int server_side = -1;
  ns.in(ns.server(), [&] {
    service = nettest::start_test_service(2000, 2000);
    WebEndpointOptions options;
    options.firstPort = 0;
    options.access = &service->access;
    web = start_web_endpoint(options);
    server_side = udp_socket_at("127.0.0.1");
  });
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->info.udpPort, 0);
  ASSERT_TRUE(web);
  int far = -1;
  ns.in(ns.phone(), [&] { far = udp_socket_at(kPhoneAddress); });
  ASSERT_GE(far, 0);
  ASSERT_GE(server_side, 0);
  const uint16_t udp = service->info.udpPort, tcp = service->info.tcpPort;
  const uint16_t discovery = service->limits.discoveryFirstPort;

  // A key datagram from 198.51.100.2 presses nothing; the refusal is logged once.
  clear_recorded_key_events();
  for (uint32_t sequence = 1; sequence <= 3; ++sequence)
    send_datagram(far, frame(kKeyPress, sequence), kServerAddress, udp);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(recorded_key_events().empty()) << "a datagram from outside the LAN pressed a key";
  EXPECT_EQ(log_lines_naming(kPhoneAddress), 1u);

  // The same datagram from loopback does.
  send_datagram(server_side, frame(kKeyPress, 1), "127.0.0.1", udp);
  EXPECT_TRUE(wait_until([] { return !recorded_key_events().empty(); }));

  // Discovery stays silent for it, and answers loopback.
  send_datagram(far, discovery_query(), kServerAddress, discovery);
  EXPECT_FALSE(answered(far, 300));
  send_datagram(server_side, discovery_query(), "127.0.0.1", discovery);
  EXPECT_TRUE(answered(server_side, 2000));

  // Its control connection and its web request are closed unanswered.
  int phone = -1, browser = -1;
  ns.in(ns.phone(), [&] {
    phone = tcp_connect(kServerAddress, tcp);
    browser = tcp_connect(kServerAddress, web_endpoint_address(*web).port);
  });
  ASSERT_GE(phone, 0);
  ASSERT_GE(browser, 0);
  const std::string request = "GET /app.css HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(browser, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closed_unanswered(phone));
  EXPECT_TRUE(closed_unanswered(browser));
  EXPECT_EQ(service->connection.peerSocket.load(), -1);
  for (auto& state : recorder().link()) EXPECT_NE(state.first, LINK_CONNECTED);
  EXPECT_EQ(log_lines_naming(kPhoneAddress), 1u) << "one line a minute for one address, whatever the door";
  ::close(phone);
  ::close(browser);

  // `any` is the old behaviour: the far phone's key goes through.
  service->access.set_mode(AccessMode::any);
  clear_recorded_key_events();
  send_datagram(far, frame(kKeyPress, 10), kServerAddress, udp);
  EXPECT_TRUE(wait_until([] { return !recorded_key_events().empty(); }));

  stop_web_endpoint(web);
  nettest::stop_and_settle(service);
  ::close(far);
  ::close(server_side);
  set_key_sink(nullptr);
}

}  // namespace
