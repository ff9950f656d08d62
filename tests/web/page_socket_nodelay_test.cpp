// The page's WebSocket carries a few bytes per press: the endpoint's side of
// it must have Nagle's algorithm off, or a reply (and, on a busy link, the
// next frame) waits for the phone's acknowledgement. The endpoint's sockets
// are its own; the test finds them among the process's descriptors by their
// port (POSIX descriptors are small numbers, so a scan finds them all).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "loopback_peer.h"
#include "net_test_support.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

// The connected sockets whose own port is `port`: the endpoint's side of
// its connections (the listener has no peer).
std::vector<int> accepted_on(uint16_t port) {
  std::vector<int> found;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in own{}, peer{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 || own.sin_family != AF_INET ||
        ntohs(own.sin_port) != port)
      continue;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) found.push_back(fd);
  }
  return found;
}

TEST(PageSocket, NagleIsOffOnThePagesConnection) {
  WebEndpointOptions options;
  options.firstPort = 0;
  options.token = kToken;
  options.bindAddress = "127.0.0.1";
  WebEndpointHandle endpoint = start_web_endpoint(options);
  ASSERT_TRUE(endpoint);
  const uint16_t port = web_endpoint_address(*endpoint).port;

  webtest::PageClient page;
  ASSERT_EQ(page.open(port, "/ws?t=" + kToken + "&name=p"), 101);
  std::vector<int> sockets;
  ASSERT_TRUE(nettest::wait_until([&] { return !(sockets = accepted_on(port)).empty(); }));
  for (int fd : sockets) EXPECT_TRUE(loopback::no_delay(fd)) << fd;
  page.close();
  stop_web_endpoint(endpoint);
}

}  // namespace
