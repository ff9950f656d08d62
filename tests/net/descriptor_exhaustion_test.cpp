// The service when the process runs out of descriptors: an accept that fails
// is tried again (one log line a minute), a start that cannot open its
// sockets says so and returns false. POSIX only: the limit is RLIMIT_NOFILE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "link_state.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "service.h"
#include "socket_util.h"
#include "web_endpoint.h"

namespace {

using nettest::recorder;
using nettest::wait_until;

// Takes every free descriptor under a lowered limit while it lives.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int probe = ::open("/dev/null", O_RDONLY);
    ::close(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(probe + 16);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() { release(); }
  // Gives back `count` descriptors (all by default) and, with all, the limit.
  void release(size_t count = size_t(-1)) {
    while (count-- > 0 && !held_.empty()) {
      ::close(held_.back());
      held_.pop_back();
    }
    if (held_.empty()) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool exhausted() const { return !held_.empty(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

int new_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

bool connect_loopback(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

size_t lines_starting(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : recorder().log()) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(DescriptorExhaustion, ControlAcceptRetriesAndAdmitsThePhoneLater) {
  recorder().clear();
  auto* service = new ServiceContext;  // never freed: detached threads use it
  service->limits.discoveryFirstPort = loopback::free_udp_port();
  service->limits.discoveryPortCount = 1;
  service->limits.acceptRetryMs = 10;
  ASSERT_TRUE(start_network_service(*service));
  const int phone = new_tcp_socket();
  ASSERT_GE(phone, 0);
  {
    DescriptorsUsedUp used_up;
    ASSERT_TRUE(used_up.exhausted());
    ASSERT_TRUE(connect_loopback(phone, service->info.tcpPort));  // queued by the kernel
    ASSERT_TRUE(wait_until([] { return lines_starting("接受连接失败(错误") >= 1; }));
    // Many retries meanwhile, one line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines_starting("接受连接失败(错误"), 1u);
  }
  EXPECT_TRUE(wait_until([service] { return service->connection.peerSocket.load() != -1; }))
      << "the accept thread gave up";
  ::close(phone);
  nettest::stop_and_settle(service);
}

TEST(DescriptorExhaustion, WebAcceptRetriesAfterAPause) {
  recorder().clear();
  WebEndpointOptions options;
  options.firstPort = 0;
  options.bindAddress = "127.0.0.1";
  options.acceptRetryMs = 10;
  WebEndpointHandle endpoint = start_web_endpoint(options);
  ASSERT_TRUE(endpoint);
  const int browser = new_tcp_socket();
  ASSERT_GE(browser, 0);
  {
    DescriptorsUsedUp used_up;
    ASSERT_TRUE(connect_loopback(browser, web_endpoint_address(*endpoint).port));
    ASSERT_TRUE(wait_until([] { return lines_starting("网页控制器接受连接失败(错误") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines_starting("网页控制器接受连接失败(错误"), 1u);
  }
  const std::string request = "GET /no-such-file HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(::send(browser, request.data(), request.size(), 0), ssize_t(request.size()));
  char reply[64] = {};
  ASSERT_GT(socket_receive_timeout(browser, reply, sizeof reply - 1, 3000), 0);
  EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 404", 0), 0u) << reply;
  ::close(browser);
  stop_web_endpoint(endpoint);
}

TEST(DescriptorExhaustion, StartWithoutItsSocketsFailsAndSaysWhich) {
  struct Case {
    size_t descriptors_free;
    const char* line;
  } cases[] = {
      {0, "开启服务失败:无法监听TCP端口\n"},
      {1, "开启服务失败:无法绑定UDP端口\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    recorder().clear();
    ServiceContext service;  // a start that fails starts no thread
    service.limits.discoveryFirstPort = loopback::free_udp_port();
    bool started;
    {
      DescriptorsUsedUp used_up;
      used_up.release(c.descriptors_free);
      started = start_network_service(service);
      // The listener opened before the datagram socket failed is closed again.
      if (c.descriptors_free == 1) {
        int fd = ::open("/dev/null", O_RDONLY);
        EXPECT_GE(fd, 0) << "the listener's descriptor was kept";
        if (fd >= 0) ::close(fd);
      }
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(recorder().log(), std::vector<std::string>{c.line});
    EXPECT_EQ(service.listenSocket.load(), -1);
    EXPECT_EQ(service.datagramSocket.load(), -1);
  }
}

}  // namespace
