// The access policies with real loopback phones, and a phone that stops
// reading its replies. Loopback is a local address, so `lan` and `any` serve
// it; addresses beyond the LAN are tried in network namespaces
// (access_netns_test.cpp).
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "dispatcher.h"
#include "link_state.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "wire.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

using nettest::frame;
using nettest::recorder;
using nettest::wait_until;

std::atomic<int> g_keys{0};
void count_key(uint8_t*) { ++g_keys; }

const std::vector<uint8_t> kKeyBody = {0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kPictureBody = {0x00, 0x06, 0x00, 0x01, 0, 0, 0, 0};

bool peer_closed(int fd, int ms = 2000) {
  uint8_t b;
  return socket_receive_timeout(fd, &b, 1, ms) == SOCKET_PEER_CLOSED;
}

bool link_state_seen(int code) {
  for (auto& s : recorder().link())
    if (s.first == code) return true;
  return false;
}

struct User {
  ApprovalAnswer answer = ApprovalAnswer::refuse;
  std::atomic<int> asked{0};
};
ApprovalAnswer ask_user(void* context, const char*, const char*, int) {
  auto* user = static_cast<User*>(context);
  ++user->asked;
  return user->answer;
}

class AccessLoopback : public testing::Test {
 protected:
  void SetUp() override {
    recorder().clear();
    g_keys = 0;
    set_message_handler(MSG_TYPE_KEY, count_key);
    service = nettest::start_test_service(2000, 300);
    ASSERT_NE(service->info.tcpPort, 0);
  }
  void TearDown() override {
    for (int fd : fds) loopback::close_fd(fd);
    nettest::stop_and_settle(service);
    set_message_handler(MSG_TYPE_KEY, nullptr);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // A key over the connection and one as a datagram from the same address.
  void send_keys(int phone, int datagrams, uint32_t sequence) {
    auto f = frame(kKeyBody);
    ASSERT_EQ(loopback::send_raw(phone, f.data(), f.size()), int(f.size()));
    auto d = frame(kKeyBody, sequence);
    ASSERT_EQ(loopback::udp_send(datagrams, d.data(), d.size(), service->info.udpPort), int(d.size()));
  }
  ServiceContext* service = nullptr;
  std::vector<int> fds;
};

TEST_F(AccessLoopback, LanAndAnyServeALoopbackPhoneAsBefore) {
  for (AccessMode mode : {AccessMode::lan, AccessMode::any}) {
    service->access.set_mode(mode);
    g_keys = 0;
    recorder().clear();
    int phone = loopback::tcp_connect(service->info.tcpPort);
    ASSERT_GT(phone, 0);
    int datagrams = keep(loopback::udp_open());
    ASSERT_TRUE(wait_until([] { return link_state_seen(LINK_RECEIVING); })) << access_mode_name(mode);
    send_keys(phone, datagrams, 0);
    EXPECT_TRUE(wait_until([] { return g_keys.load() == 2; })) << access_mode_name(mode);
    loopback::close_fd(phone);
    ASSERT_TRUE(wait_until([this] { return service->connection.peerSocket.load() == -1; }));
    wait_until([] { return link_state_seen(LINK_DISCONNECTED); });
  }
}

TEST_F(AccessLoopback, PairedRefusesAnUnapprovedPhoneAndServesAnApprovedOne) {
  User user;
  service->access.set_mode(AccessMode::paired);
  service->access.set_approver(ask_user, &user);
  // Both phones are 127.0.0.1 here: the refusal must not be remembered.
  service->access.set_refusal_memory_ms(0);

  // Refused: closed at once, never admitted, its datagrams ignored.
  int stranger = keep(loopback::tcp_connect(service->info.tcpPort));
  ASSERT_GT(stranger, 0);
  EXPECT_TRUE(peer_closed(stranger));
  EXPECT_EQ(user.asked.load(), 1);
  int stranger_datagrams = keep(loopback::udp_open());
  auto d = frame(kKeyBody, 0);
  loopback::udp_send(stranger_datagrams, d.data(), d.size(), service->info.udpPort);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_keys.load(), 0) << "an unapproved phone got input through";
  EXPECT_FALSE(link_state_seen(LINK_CONNECTED));

  // Approved for this run: served as today, datagrams too.
  user.answer = ApprovalAnswer::allow;
  int phone = keep(loopback::tcp_connect(service->info.tcpPort));
  ASSERT_TRUE(wait_until([] { return link_state_seen(LINK_RECEIVING); }));
  EXPECT_EQ(user.asked.load(), 2);
  send_keys(phone, stranger_datagrams, 0);
  EXPECT_TRUE(wait_until([] { return g_keys.load() == 2; }));
}

// A phone that sends picture requests and never reads its replies fills the
// socket's buffers; the reply that can make no progress ends the connection
// and frees the slot, so the phone cannot hold the PC for ever.
TEST_F(AccessLoopback, APhoneThatStopsReadingLosesTheSlot) {
  int phone = keep(loopback::tcp_connect(service->info.tcpPort));
  ASSERT_GT(phone, 0);
  int small = 4096;
  ::setsockopt(phone, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
  ASSERT_TRUE(wait_until([] { return link_state_seen(LINK_RECEIVING); }));
  auto request = frame(kPictureBody);
#ifdef _WIN32
  u_long non_blocking = 1;  // the loop below must not block once the buffers are full
  ::ioctlsocket(phone, FIONBIO, &non_blocking);
#endif
  // Keep asking until the server stops taking requests (it is stuck in a
  // reply) or the connection is gone.
  int sent_requests = 0;
  for (; sent_requests < 100000; ++sent_requests) {
#ifdef _WIN32
    int n = loopback::send_raw(phone, request.data(), request.size());
#else
    int n = int(::send(phone, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
#endif
    if (n != int(request.size())) break;
  }
  ASSERT_GT(sent_requests, 10);
  EXPECT_TRUE(wait_until([this] { return service->connection.peerSocket.load() == -1; }, 5000))
      << "the phone still holds the slot";
  EXPECT_TRUE(wait_until([] { return link_state_seen(LINK_DISCONNECTED); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The limit as the line gives it: a bare "300" is also in some port numbers
  // of the start lines ("UDP(53005)").
  size_t lines = 0;
  for (auto& line : recorder().log()) lines += line.find("(300毫秒") != std::string::npos;
  EXPECT_EQ(lines, 1u) << "one line tells why the phone was dropped";

  // The slot is free: the next phone is served.
  recorder().clear();
  int next = keep(loopback::tcp_connect(service->info.tcpPort));
  ASSERT_GT(next, 0);
  EXPECT_TRUE(wait_until([] { return link_state_seen(LINK_RECEIVING); }));
}

}  // namespace
