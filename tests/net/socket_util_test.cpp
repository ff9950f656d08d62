#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "loopback_peer.h"
#include "socket_util.h"

namespace {

struct ConnectedPair {
  int listener = -1, server = -1, client = -1;
  ConnectedPair() {
    listener = socket_tcp_listen(0);
    uint16_t port = 0;
    socket_address(listener, &port);
    client = loopback::tcp_connect(port);
    char address[16];
    uint16_t peer_port = 0;
    server = socket_accept(listener, &peer_port, address);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_NE(peer_port, 0);
  }
  ~ConnectedPair() {
    for (int fd : {listener, server, client})
      if (fd > 0) socket_close(fd);
  }
};

TEST(SocketUtil, ListenOnPortZeroGetsAnEphemeralPort) {
  int fd = socket_tcp_listen(0);
  ASSERT_GT(fd, 0);
  uint16_t port = 0;
  EXPECT_EQ(socket_address(fd, &port), 0);
  EXPECT_NE(port, 0);
  socket_close(fd);
}

// A phone's frames are a few bytes each: the accepted connection sends its
// replies at once instead of holding them for the peer's acknowledgement.
TEST(SocketUtil, AcceptedConnectionsHaveNagleOff) {
  ConnectedPair pair;
  ASSERT_GT(pair.server, 0);
  EXPECT_TRUE(loopback::no_delay(pair.server));
  EXPECT_FALSE(loopback::no_delay(pair.client));  // the check itself tells the two apart
}

TEST(SocketUtil, CheckFdRejectsInvalidSocketsWithoutWaiting) {
  for (int fd : {0, -1}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket_check_fd(fd, 5000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(SocketUtil, ReceiveTimeoutResults) {
  ConnectedPair pair;
  char buffer[16];
  EXPECT_EQ(socket_receive_timeout(pair.server, buffer, 12, 30), 0) << "no data within the limit";

  ASSERT_EQ(loopback::send_raw(pair.client, "abcdef", 6), 6);
  // One receive only: asks for 12, gets the 6 that are there.
  EXPECT_EQ(socket_receive_timeout(pair.server, buffer, 12, 1000), 6);

  loopback::close_fd(pair.client);
  pair.client = -1;
  EXPECT_EQ(socket_receive_timeout(pair.server, buffer, 12, 1000), SOCKET_PEER_CLOSED);
}

TEST(SocketUtil, ReceiveTimeoutTakesQueuedBytesInOrderAndNoMore) {
  ConnectedPair pair;
  ASSERT_EQ(loopback::send_raw(pair.client, "0123456789abcdefghij", 20), 20);
  char buffer[16] = {};
  ASSERT_EQ(socket_receive_timeout(pair.server, buffer, 12, 1000), 12);
  EXPECT_EQ(std::memcmp(buffer, "0123456789ab", 12), 0);
  ASSERT_EQ(socket_receive_timeout(pair.server, buffer, 12, 1000), 8);
  EXPECT_EQ(std::memcmp(buffer, "cdefghij", 8), 0);
  EXPECT_EQ(socket_receive_timeout(pair.server, buffer, 12, 30), 0) << "queue drained: the limit is waited out";

  // A handle that is no longer open fails as the readiness wait reports it.
  socket_close(pair.server);
  const int closed = pair.server;
  pair.server = -1;
  EXPECT_EQ(socket_receive_timeout(closed, buffer, 12, 1000), -1);
}

TEST(SocketUtil, SendAllDeliversEveryByte) {
  ConnectedPair pair;
  std::vector<uint8_t> data(1056);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  EXPECT_EQ(socket_send_all(pair.server, data.data(), int(data.size())), 1056);
  std::vector<uint8_t> got(1056);
  int total = 0;
  while (total < 1056) {
    int n = socket_receive_timeout(pair.client, got.data() + total, 1056 - total, 1000);
    ASSERT_GT(n, 0);
    total += n;
  }
  EXPECT_EQ(got, data);
}

TEST(SocketUtil, DatagramTooLargeForTheBufferFails) {
  int receiver = socket_udp_bind(0, 0, false);
  ASSERT_GT(receiver, 0);
  uint16_t port = 0;
  socket_address(receiver, &port);
  int sender = loopback::udp_open();
  std::vector<uint8_t> big(200, 0x5A), exact(140, 0x11);
  loopback::udp_send(sender, big.data(), big.size(), port);
  loopback::udp_send(sender, exact.data(), exact.size(), port);

  uint8_t buffer[140];
  uint16_t from_port = 0;
  char from[16] = {};
  ASSERT_EQ(socket_check_fd(receiver, 1000), 1);
  EXPECT_EQ(socket_receive_from(receiver, buffer, 140, &from_port, from), -1);
  // Its sender is known all the same, so the access policy can be asked.
  EXPECT_STREQ(from, "127.0.0.1");
  const uint16_t too_long_from = from_port;
  EXPECT_NE(too_long_from, 0);
  std::memset(from, 0, sizeof from);
  from_port = 0;
  ASSERT_EQ(socket_check_fd(receiver, 1000), 1);
  EXPECT_EQ(socket_receive_from(receiver, buffer, 140, &from_port, from), 140);
  EXPECT_STREQ(from, "127.0.0.1");
  EXPECT_EQ(from_port, too_long_from);
  loopback::close_fd(sender);
  socket_close(receiver);
}

TEST(SocketUtil, SendToAnAddressThatDoesNotParseSendsNothing) {
  int fd = socket_udp_bind(0, 0, false);
  uint8_t packet[140] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(socket_send_to(packet, "not-an-address", fd, 9), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WSAStringToAddress error : "), std::string::npos);
  socket_close(fd);
}

TEST(SocketUtil, SendToLoopbackSends140Bytes) {
  int receiver = socket_udp_bind(0, 0, false);
  uint16_t port = 0;
  socket_address(receiver, &port);
  int sender = socket_udp_bind(0, 0, false);
  uint8_t packet[140];
  for (int i = 0; i < 140; ++i) packet[i] = uint8_t(i);
  EXPECT_EQ(socket_send_to(packet, "127.0.0.1", sender, port), 140);
  uint8_t got[140] = {};
  ASSERT_EQ(socket_check_fd(receiver, 1000), 1);
  EXPECT_EQ(socket_receive_from(receiver, got, 140, nullptr, nullptr), 140);
  EXPECT_EQ(0, std::memcmp(got, packet, 140));
  socket_close(sender);
  socket_close(receiver);
}

#ifdef _WIN32
// Another program must not bind the service's ports on top of them (with
// SO_REUSEADDR, Winsock would let it take the datagrams).
TEST(SocketUtil, ServicePortsCannotBeSharedOnWindows) {
  int udp = socket_udp_bind(0, 0, false);
  int tcp = socket_tcp_listen(0);
  ASSERT_GT(udp, 0);
  ASSERT_GT(tcp, 0);
  uint16_t udp_port = 0, tcp_port = 0;
  socket_address(udp, &udp_port);
  socket_address(tcp, &tcp_port);
  EXPECT_FALSE(loopback::bind_with_reuse(udp_port, false));
  EXPECT_FALSE(loopback::bind_with_reuse(tcp_port, true));
  socket_close(udp);
  socket_close(tcp);
}
#endif

}  // namespace
