#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link_state.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "user_name.h"
#include "wire.h"

namespace {

using nettest::recorder;
using nettest::wait_until;

std::string line_for(const char* format, int port) {
  char text[64];
  std::snprintf(text, sizeof text, format, port);
  return text;
}

TEST(Service, StartLogsBothPortsAndAnnouncesThem) {
  recorder().clear();
  ServiceContext* service = nettest::start_test_service();
  EXPECT_NE(service->info.tcpPort, 0);
  EXPECT_NE(service->info.udpPort, 0);
  EXPECT_EQ(recorder().log(),
            (std::vector<std::string>{line_for("开启服务:TCP(%d)\n", service->info.tcpPort),
                                      line_for("开启服务:UDP(%d)\n", service->info.udpPort)}));
  char expected_name[64];
  fetch_user_name(expected_name);
  EXPECT_EQ(0, std::memcmp(service->info.name, expected_name, 64));
  EXPECT_EQ(service->info.address[0], '\0');
  nettest::stop_and_settle(service);
}

TEST(Service, AfterStopConnectionsAreRefused) {
  ServiceContext* service = nettest::start_test_service();
  uint16_t port = service->info.tcpPort;
  nettest::stop_and_settle(service);
  EXPECT_EQ(service->listenSocket.load(), -1);
  EXPECT_EQ(service->datagramSocket.load(), -1);
  EXPECT_TRUE(wait_until([port] {
    int fd = loopback::tcp_connect(port);
    if (fd > 0) loopback::close_fd(fd);
    return fd == -1;
  }));
}

TEST(Service, StopWithAPhoneConnectedClosesItsConnection) {
  recorder().clear();
  ServiceContext* service = nettest::start_test_service(5000, 5000);
  int phone = loopback::tcp_connect(service->info.tcpPort);
  ASSERT_GT(phone, 0);
  ASSERT_TRUE(wait_until([service] { return service->connection.peerSocket.load() != -1; }));
  nettest::stop_and_settle(service);
  uint8_t b;
  EXPECT_EQ(socket_receive_timeout(phone, &b, 1, 2000), SOCKET_PEER_CLOSED);
  EXPECT_TRUE(wait_until([] {
    auto s = recorder().link();
    return !s.empty() && s.back().first == LINK_DISCONNECTED;
  }));
  loopback::close_fd(phone);
}

TEST(Service, StopBeforeStartClosesNothing) {
  ServiceContext context;
  stop_network_service(context);
  EXPECT_EQ(context.listenSocket.load(), -1);
  EXPECT_EQ(context.connection.peerSocket.load(), -1);
  EXPECT_EQ(&service_context(), &service_context());
}

}  // namespace
