// The approval question under `paired` with real loopback phones at their own
// addresses (127.0.0.2, .3, .4: all loopback on Linux): while one stranger's
// question is open, a trusted phone is served and a second stranger is
// closed at once; a refused address is closed at once, unasked, for the
// refusal memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_state.h"
#include "net_test_support.h"
#include "service.h"
#include "trust_file.h"

namespace {

namespace fs = std::filesystem;
using nettest::recorder;
using nettest::wait_until;

constexpr const char* kTrusted = "127.0.0.2";
constexpr const char* kStranger = "127.0.0.3";
constexpr const char* kSecondStranger = "127.0.0.4";

// A phone at `from` connecting to the service on loopback.
int connect_from(const char* from, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closes the connection within `ms`.
bool closed_within(int fd, int ms) {
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The user: each question waits until the test answers it.
struct User {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> asked;  // addresses, in order
  int answered = 0;
  ApprovalAnswer answer = ApprovalAnswer::refuse;

  void answer_next(ApprovalAnswer a) {
    std::lock_guard<std::mutex> g(lock);
    answer = a;
    ++answered;
    changed.notify_all();
  }
  size_t times() {
    std::lock_guard<std::mutex> g(lock);
    return asked.size();
  }
  bool waiting() {
    std::lock_guard<std::mutex> g(lock);
    return int(asked.size()) > answered;
  }
};

ApprovalAnswer ask(void* context, const char*, const char* address, int) {
  auto* user = static_cast<User*>(context);
  std::unique_lock<std::mutex> g(user->lock);
  user->asked.push_back(address);
  const int ticket = int(user->asked.size());
  user->changed.notify_all();
  user->changed.wait(g, [&] { return user->answered >= ticket; });
  return user->answer;
}

std::atomic<int64_t> g_now{1000000};
int64_t fake_now() { return g_now.load(); }

size_t lines_naming(const std::string& text) {
  size_t n = 0;
  for (auto& line : recorder().log()) n += line.find(text) != std::string::npos;
  return n;
}

size_t states_seen(int code) {
  size_t n = 0;
  for (auto& s : recorder().link()) n += s.first == code;
  return n;
}

class Question : public testing::Test {
 protected:
  void SetUp() override {
    recorder().clear();
    dir = fs::temp_directory_path() / ("tavix-question-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(add_trusted_phone(dir / "trusted-phones", TrustedPhone{kTrusted, "", true}));
    // A service whose question threads may outlive the test: the user lives on too.
    user = new User;
    service = nettest::start_test_service(5000, 5000);
    ASSERT_NE(service->info.tcpPort, 0);
    service->access.set_mode(AccessMode::paired);
    service->access.set_trust_file(dir / "trusted-phones");
    service->access.set_approver(ask, user);
    service->access.set_clock(fake_now);
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    // No question is left waiting, and its last line is in before the next test.
    const bool open = user->waiting();
    const size_t refusals = lines_naming("未获允许");
    user->answer_next(ApprovalAnswer::refuse);
    if (open) {
      EXPECT_TRUE(wait_until([&] { return lines_naming("未获允许") > refusals; }));
    }
    nettest::stop_and_settle(service);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  int phone(const char* from) {
    int fd = connect_from(from, service->info.tcpPort);
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  fs::path dir;
  User* user = nullptr;
  ServiceContext* service = nullptr;
  std::vector<int> fds;
};

TEST_F(Question, ATrustedPhoneIsServedWhileAStrangersQuestionIsOpen) {
  const int stranger = phone(kStranger);
  ASSERT_GE(stranger, 0);
  ASSERT_TRUE(wait_until([this] { return user->times() == 1; }));

  const int trusted = phone(kTrusted);
  ASSERT_GE(trusted, 0);
  EXPECT_TRUE(wait_until([] { return states_seen(LINK_CONNECTED) == 1; }, 2000))
      << "the trusted phone waited for the stranger's question";

  // The phone leaves; the next trusted connection is served too, the question still open.
  ::shutdown(trusted, SHUT_RDWR);
  ASSERT_TRUE(wait_until([] { return states_seen(LINK_DISCONNECTED) == 1; }));
  ASSERT_GE(phone(kTrusted), 0);
  EXPECT_TRUE(wait_until([] { return states_seen(LINK_CONNECTED) == 2; }, 2000));
  EXPECT_EQ(user->times(), 1u);
}

TEST_F(Question, OneQuestionAtATimeAndARefusalIsRemembered) {
  const int stranger = phone(kStranger);
  ASSERT_GE(stranger, 0);
  ASSERT_TRUE(wait_until([this] { return user->times() == 1; }));

  // A second stranger while the question is open: closed at once, never
  // queued; one log line a minute for its address.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int second = phone(kSecondStranger);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(closed_within(second, 2000)) << "attempt " << attempt;
  }
  EXPECT_EQ(user->times(), 1u);
  EXPECT_EQ(lines_naming(kSecondStranger), 1u);

  // Refused (by the user or the time limit): closed, and for the refusal
  // memory its address is closed at once without a second question.
  user->answer_next(ApprovalAnswer::refuse);
  EXPECT_TRUE(closed_within(stranger, 2000));
  ASSERT_TRUE(wait_until([] { return lines_naming("未获允许, 连接已拒绝") == 1; }));
  const size_t lines_before = recorder().log().size();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int again = phone(kStranger);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(closed_within(again, 2000)) << "attempt " << attempt;
  }
  EXPECT_EQ(user->times(), 1u) << "a refused phone was asked about again at once";
  EXPECT_EQ(recorder().log().size(), lines_before + 1) << "one line a minute for a refused address";

  // The question is free again for others meanwhile.
  ASSERT_GE(phone(kSecondStranger), 0);
  ASSERT_TRUE(wait_until([this] { return user->times() == 2; }));
  user->answer_next(ApprovalAnswer::refuse);
  ASSERT_TRUE(wait_until([] { return lines_naming("未获允许, 连接已拒绝") == 2; }));  // its question is closed

  // The memory lasts 60 s by default: asked again once they have passed.
  g_now += 59999;
  const int still = phone(kStranger);
  ASSERT_GE(still, 0);
  EXPECT_TRUE(closed_within(still, 2000));
  EXPECT_EQ(user->times(), 2u);
  g_now += 1;
  ASSERT_GE(phone(kStranger), 0);
  EXPECT_TRUE(wait_until([this] { return user->times() == 3; }));
  std::lock_guard<std::mutex> g(user->lock);
  EXPECT_EQ(user->asked.back(), kStranger);
}

TEST_F(Question, TheRefusalMemoryIsInjectable) {
  service->access.set_refusal_memory_ms(500);
  const int stranger = phone(kStranger);
  ASSERT_TRUE(wait_until([this] { return user->times() == 1; }));
  user->answer_next(ApprovalAnswer::refuse);
  EXPECT_TRUE(closed_within(stranger, 2000));
  g_now += 499;
  EXPECT_TRUE(closed_within(phone(kStranger), 2000));
  EXPECT_EQ(user->times(), 1u);
  g_now += 1;
  ASSERT_GE(phone(kStranger), 0);
  EXPECT_TRUE(wait_until([this] { return user->times() == 2; }));
}

// A phone that reconnects the moment it is reported gone (as the Linux
// terminal's "未连接" line or the window's status shows it) finds the slot
// free: the slot is freed before LINK_DISCONNECTED, and the next phone's
// LINK_CONNECTED still comes after it.
struct Reconnect {
  std::atomic<bool> armed{false};
  std::atomic<int> port{0};
  std::atomic<int> slotAtDisconnect{0};
  std::atomic<int> phone{-1};
  ServiceContext* service = nullptr;
};
Reconnect g_reconnect;

void reconnecting_sink(int code, const char* text) {
  {
    std::lock_guard<std::mutex> g(recorder().lock);
    recorder().states.emplace_back(code, text ? text : "(null)");
  }
  if (code != LINK_DISCONNECTED || !g_reconnect.armed.exchange(false)) return;
  g_reconnect.slotAtDisconnect = g_reconnect.service->connection.peerSocket.load();
  g_reconnect.phone = connect_from("127.0.0.1", uint16_t(g_reconnect.port.load()));
  // The front end may take its time with the state (a window's message
  // loop); the accept loop meanwhile takes the new phone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(Reconnect, APhoneThatReconnectsWhenReportedGoneIsServed) {
  recorder().clear();
  ServiceContext* service = nettest::start_test_service(5000, 5000);
  ASSERT_NE(service->info.tcpPort, 0);
  g_reconnect.service = service;
  g_reconnect.port = service->info.tcpPort;
  set_link_state_sink(reconnecting_sink);

  const int first = connect_from("127.0.0.1", service->info.tcpPort);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(wait_until([] { return states_seen(LINK_RECEIVING) == 1; }));
  g_reconnect.armed = true;
  ::close(first);
  EXPECT_TRUE(wait_until([] { return states_seen(LINK_CONNECTED) == 2; })) << "the reconnecting phone was turned away";
  EXPECT_EQ(g_reconnect.slotAtDisconnect.load(), -1) << "the phone was reported gone while it held the slot";
  std::vector<int> codes;
  for (auto& state : recorder().link()) codes.push_back(state.first);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
            (std::vector<int>{LINK_CONNECTED, LINK_RECEIVING, LINK_DISCONNECTED, LINK_CONNECTED}));
  if (g_reconnect.phone >= 0) ::close(g_reconnect.phone);
  nettest::stop_and_settle(service);
}

}  // namespace
