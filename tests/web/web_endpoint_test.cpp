#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "input_source.h"
#include "link_state.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "socket_util.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

std::mutex pads_lock;
std::vector<std::vector<uint8_t>> pads;  // payloads (host form) the pad handler got

void record_pad(uint8_t* payload) {
  std::lock_guard<std::mutex> g(pads_lock);
  pads.emplace_back(payload, payload + 8);
}

size_t pad_count() {
  std::lock_guard<std::mutex> g(pads_lock);
  return pads.size();
}

// Answers every picture message by rewriting its operation field.
void answer_picture(uint8_t* payload) {
  const uint16_t answered = 0x0102;
  std::memcpy(payload, &answered, 2);
}

std::vector<uint8_t> pad_frame(uint8_t value) {
  return nettest::frame({0, 4, 0, 1, 0, 255, 0, value, 0, 0});
}

bool has_line_containing(const std::string& part) {
  const auto lines = nettest::recorder().log();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class WebEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    {
      std::lock_guard<std::mutex> g(pads_lock);
      pads.clear();
    }
    set_message_handler(MSG_TYPE_PAD, record_pad);
    set_message_handler(MSG_TYPE_PICTURE, answer_picture);
    WebEndpointOptions options;
    options.requestTimeoutMs = 500;
    ASSERT_NO_FATAL_FAILURE(restart(options));
  }

  // Replaces the endpoint with one on any free loopback port, with the test
  // token and the limits of `options`.
  void restart(WebEndpointOptions options) {
    stop_web_endpoint(endpoint_);
    options.firstPort = 0;
    options.token = kToken;
    options.bindAddress = "127.0.0.1";
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    port_ = web_endpoint_address(*endpoint_).port;
  }

  void TearDown() override {
    stop_web_endpoint(endpoint_);
    set_message_handler(MSG_TYPE_PAD, nullptr);
    set_message_handler(MSG_TYPE_PICTURE, nullptr);
  }

  bool link_seen(int code, const std::string& text = "(null)", size_t times = 1) {
    return nettest::wait_until([&] {
      const auto states = nettest::recorder().link();
      return static_cast<size_t>(std::count(states.begin(), states.end(), std::make_pair(code, text))) >= times;
    });
  }

  std::string socket_target(const std::string& name = "Pixel") { return "/ws?t=" + kToken + "&name=" + name; }

  WebEndpointHandle endpoint_;
  uint16_t port_ = 0;
};

TEST_F(WebEndpointTest, AddressesCarryTheTokenOnlyWhereMeant) {
  const WebEndpointAddress& address = web_endpoint_address(*endpoint_);
  EXPECT_NE(port_, 0);
  EXPECT_EQ(address.page, "http://" + address.host + ":" + std::to_string(port_) + "/?t=" + kToken);
  EXPECT_EQ(address.loggable, "http://" + address.host + ":" + std::to_string(port_) + "/");
  EXPECT_TRUE(has_line_containing(address.loggable));
  EXPECT_FALSE(has_line_containing(kToken));
}

TEST_F(WebEndpointTest, TokenGuardsThePageAndTheSocket) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/?t=" + kToken, 200},
      {"/?name=x&t=" + kToken, 200},
      {"/", 403},
      {"/?t=", 403},
      {"/?t=" + kToken.substr(0, 31), 403},
      {"/?t=" + kToken + "0", 403},
      {"/?t=00112233445566778899AABBCCDDEEFF", 403},
      {"/index.html", 403},
      {"/ws", 403},
      {"/ws?t=nope", 403},
      {"/ws?t=" + kToken, 400},  // the right token, but no upgrade
      {"/no-such-file.js", 404},
  };
  int refused = 0;
  for (const Case& c : cases) {
    const webtest::HttpReply reply = webtest::http_get(port_, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
    }
    if (c.status == 403) {
      ++refused;
      EXPECT_NE(reply.body.find("open the full address shown there"), std::string::npos)
          << "the refusal says where the right address is";
    }
  }
  // One line per refusal, none of them with the token.
  size_t lines = 0;
  for (const auto& line : nettest::recorder().log()) lines += line.find("网页访问被拒绝(127.0.0.1:") == 0;
  EXPECT_EQ(lines, static_cast<size_t>(refused));
  EXPECT_FALSE(has_line_containing(kToken));

  webtest::PageClient page;
  EXPECT_EQ(page.open(port_, "/ws?t=bad&name=x"), 403);
  EXPECT_TRUE(nettest::recorder().link().empty());
}

TEST_F(WebEndpointTest, PageFramesTakeThePhonesRoad) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target("My%20Phone+%231")), 101);
  EXPECT_TRUE(link_seen(LINK_CONNECTED, "My Phone #1"));
  EXPECT_TRUE(has_line_containing("网页客户端接入(127.0.0.1:"));

  ASSERT_TRUE(page.send_binary(pad_frame(7)));
  ASSERT_TRUE(nettest::wait_until([] { return pad_count() == 1; }));

  // A picture message is answered with one whole reply frame.
  ASSERT_TRUE(page.send_binary(nettest::frame({0, 6, 0, 1})));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(page.read(reply));
  ASSERT_EQ(reply.size(), 1056u);
  EXPECT_EQ(load_be32(reply.data()), PACKET_MAGIC);
  EXPECT_EQ(load_be32(reply.data() + 4), 1044u);
  EXPECT_EQ(load_be16(reply.data() + 12), MSG_TYPE_PICTURE);
  EXPECT_EQ(load_be16(reply.data() + 14), 0x0102);

  // Bad messages cost only themselves; the page stays connected.
  nettest::recorder().clear();
  std::vector<uint8_t> two = pad_frame(1);
  const std::vector<uint8_t> second = pad_frame(2);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(page.send_binary(two));
  ASSERT_TRUE(page.send_binary(nettest::frame({0, 4}, 0, 0xA1B2C3D4u, 5000)));
  ASSERT_TRUE(page.send_binary({1, 2, 3}));
  ASSERT_TRUE(page.send_text("hello"));
  ASSERT_TRUE(page.send_binary(pad_frame(9)));
  ASSERT_TRUE(nettest::wait_until([] { return pad_count() == 2; }));
  EXPECT_EQ(nettest::recorder().log(), (std::vector<std::string>{"ns msg length error", "ns msg length error",
                                                                  "ns msg header error", "ns msg header error"}));
  EXPECT_TRUE(nettest::recorder().link().empty());

  page.close();
  EXPECT_TRUE(link_seen(LINK_DISCONNECTED));
}

// A new name shows at once as the connection's: no reconnect, no log line.
// A name with nothing to show is ignored; other text is still no message.
TEST_F(WebEndpointTest, ARenameShowsAtOnce) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target()), 101);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "Pixel"));
  nettest::recorder().clear();
  const std::string texts[] = {
      // The narrow text of a Chinese name is the system code page's on
      // Windows (page_name_test covers it); an ASCII one reads the same
      // everywhere.
      "name Alice", "name ", "name", "name  \t ", "names Bob", "name Li Lei",
  };
  for (const std::string& text : texts) ASSERT_TRUE(page.send_text(text)) << text;
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "Li Lei"));
  EXPECT_EQ(nettest::recorder().link(),
            (std::vector<std::pair<int, std::string>>{{LINK_CONNECTED, "Alice"}, {LINK_CONNECTED, "Li Lei"}}));
  EXPECT_EQ(nettest::recorder().log(), std::vector<std::string>{"ns msg header error"});  // "names Bob"
  ASSERT_TRUE(page.send_binary(pad_frame(7)));
  EXPECT_TRUE(nettest::wait_until([] { return pad_count() == 1; })) << "the page goes on as before";
}

TEST_F(WebEndpointTest, OversizedMessageEndsThePage) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target()), 101);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "Pixel"));
  page.send_binary(std::vector<uint8_t>(70 * 1024, 0xA1));
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(page.read(ignored));
  EXPECT_TRUE(link_seen(LINK_DISCONNECTED));
  EXPECT_TRUE(has_line_containing("ns msg length error"));
  EXPECT_EQ(pad_count(), 0u);
}

TEST_F(WebEndpointTest, OnePageAtATimeBesideATcpPhone) {
  ServiceContext* service = nettest::start_test_service(2000, 2000);
  int phone = loopback::tcp_connect(service->info.tcpPort);
  ASSERT_GE(phone, 0);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, ""));  // no discovery query: the phone has no name

  webtest::PageClient first;
  ASSERT_EQ(first.open(port_, socket_target("first")), 101);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "first"));

  webtest::PageClient second;
  ASSERT_EQ(second.open(port_, socket_target("second")), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(second.read(ignored));
  EXPECT_EQ(second.close_code(), 4409);
  EXPECT_TRUE(has_line_containing("网页客户端被拒绝(127.0.0.1:"));

  // Both the phone and the first page still drive the PC.
  const std::vector<uint8_t> from_phone = pad_frame(3);
  ASSERT_EQ(loopback::send_raw(phone, from_phone.data(), from_phone.size()), static_cast<int>(from_phone.size()));
  ASSERT_TRUE(first.send_binary(pad_frame(4)));
  EXPECT_TRUE(nettest::wait_until([] { return pad_count() == 2; }));

  // Once the first page is gone, the next one is let in.
  first.close();
  ASSERT_TRUE(link_seen(LINK_DISCONNECTED));
  webtest::PageClient third;
  ASSERT_EQ(third.open(port_, socket_target("third")), 101);
  EXPECT_TRUE(link_seen(LINK_CONNECTED, "third"));
  third.close();

  loopback::close_fd(phone);
  nettest::stop_and_settle(service);
}

TEST_F(WebEndpointTest, StopClosesThePageAndReportsIt) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target()), 101);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "Pixel"));
  const int idle = loopback::tcp_connect(port_);  // a browser that never sends its request
  ASSERT_GE(idle, 0);
  stop_web_endpoint(endpoint_);
  EXPECT_FALSE(endpoint_);
  EXPECT_TRUE(link_seen(LINK_DISCONNECTED));
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(page.read(ignored, 1000));
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + kToken).status, 0);
  loopback::close_fd(idle);
}

TEST_F(WebEndpointTest, SilentPageIsPingedThenDropped) {
  WebEndpointOptions options;
  options.pageIdleMs = 200;
  ASSERT_NO_FATAL_FAILURE(restart(options));
  nettest::recorder().clear();

  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target()), 101);
  ASSERT_TRUE(link_seen(LINK_CONNECTED, "Pixel"));
  // A page that reads answers the pings: five silent periods keep it.
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(page.read(ignored, 1000));
  EXPECT_EQ(nettest::recorder().link().size(), 1u) << "dropped while answering pings";
  // Once it stops answering, it is let go.
  EXPECT_TRUE(link_seen(LINK_DISCONNECTED));
}

// Reads one HTTP response (head and Content-Length body); its status, or 0
// when the connection closed or nothing came in time.
int read_response(int fd, int ms = 1000) {
  std::string got;
  char chunk[4096];
  for (;;) {
    const size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) return std::stoi(got.substr(9, 3));
    }
    const int n = socket_receive_timeout(fd, chunk, sizeof chunk, ms);
    if (n <= 0) return 0;
    got.append(chunk, size_t(n));
  }
}

int keep_alive_request(int fd, const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: pc\r\n\r\n";
  if (loopback::send_raw(fd, request.data(), request.size()) != int(request.size())) return 0;
  return read_response(fd);
}

// True once the endpoint has closed `fd` (it was refused or let go).
bool closed_by_endpoint(int fd) {
  char byte;
  return socket_receive_timeout(fd, &byte, 1, 2000) == SOCKET_PEER_CLOSED;
}

TEST_F(WebEndpointTest, ConnectionsBeyondTheCapAreClosedUntilOthersGo) {
  // Idle connections must outlive the filling of the endpoint: a longer limit.
  WebEndpointOptions options;
  options.requestTimeoutMs = 20000;
  ASSERT_NO_FATAL_FAILURE(restart(options));

  // 32 in all, from four addresses, none over its own cap.
  std::vector<int> idle;
  for (uint8_t host = 2; host < 6; ++host)
    for (int i = 0; i < 8; ++i) {
      idle.push_back(loopback::tcp_connect_from(host, port_));
      ASSERT_GE(idle.back(), 0);
    }
  // Give the endpoint the time to take them all in, then one more is refused.
  EXPECT_TRUE(nettest::wait_until([&] { return webtest::http_get(port_, "/?t=" + kToken).status == 0; }));
  for (int fd : idle) loopback::close_fd(fd);
  EXPECT_TRUE(nettest::wait_until([&] { return webtest::http_get(port_, "/?t=" + kToken).status == 200; }));
}

TEST_F(WebEndpointTest, OneAddressCannotTakeEverySlot) {
  WebEndpointOptions options;
  options.requestTimeoutMs = 20000;
  ASSERT_NO_FATAL_FAILURE(restart(options));
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(loopback::tcp_connect_from(2, port_));
    ASSERT_GE(idle.back(), 0);
  }
  ASSERT_EQ(keep_alive_request(idle.back(), "/nope"), 404) << "the eighth is served";
  const int ninth = loopback::tcp_connect_from(2, port_);
  ASSERT_GE(ninth, 0);
  EXPECT_TRUE(closed_by_endpoint(ninth)) << "a ninth connection from one address";
  loopback::close_fd(ninth);
  EXPECT_EQ(webtest::http_get(port_, "/?t=" + kToken).status, 200) << "another address is still let in";
  for (int fd : idle) loopback::close_fd(fd);
}

// Keep-alive requests without the token do not keep a connection: it goes a
// request time after it opened. Requests with the token keep it.
TEST_F(WebEndpointTest, OnlyRequestsWithTheTokenKeepAConnection) {
  // The fixture's request time is 500 ms; requests every 100 ms for 1.5 s.
  struct Case {
    std::string target;
    bool kept;
  } cases[] = {{"/nope", false}, {"/ws?t=" + kToken, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const int fd = loopback::tcp_connect(port_);
    ASSERT_GE(fd, 0);
    int answered = 0;
    for (int i = 0; i < 15; ++i) {
      if (keep_alive_request(fd, c.target) == 0) break;
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (c.kept)
      EXPECT_EQ(answered, 15);
    else
      EXPECT_LE(answered, 6) << "requests without the token kept the connection";
    loopback::close_fd(fd);
  }
}

// What the page starts (a key repeat) is tied to it: its messages carry a
// source of their own, and that source is reported ended when the page goes.
std::mutex sources_lock;
std::vector<InputSource> dispatched_from, ended;

void record_source_of_pad(uint8_t*) {
  std::lock_guard<std::mutex> g(sources_lock);
  dispatched_from.push_back(current_input_source());
}

void record_end(InputSource source) {
  std::lock_guard<std::mutex> g(sources_lock);
  ended.push_back(source);
}

TEST_F(WebEndpointTest, APageThatGoesAwayEndsWhatItStarted) {
  set_message_handler(MSG_TYPE_PAD, record_source_of_pad);
  set_input_source_end_handler(record_end);
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, socket_target()), 101);
  ASSERT_TRUE(page.send_binary(pad_frame(1)));
  ASSERT_TRUE(nettest::wait_until([] {
    std::lock_guard<std::mutex> g(sources_lock);
    return dispatched_from.size() == 1;
  }));
  page.close();
  EXPECT_TRUE(link_seen(LINK_DISCONNECTED));
  set_input_source_end_handler(nullptr);
  std::lock_guard<std::mutex> g(sources_lock);
  ASSERT_NE(dispatched_from[0], NO_INPUT_SOURCE);
  EXPECT_EQ(ended, std::vector<InputSource>{dispatched_from[0]});
}

TEST_F(WebEndpointTest, TakenPortsAreReported) {
  WebEndpointOptions options;
  options.bindAddress = "127.0.0.1";
  options.firstPort = port_;
  options.portCount = 1;
  nettest::recorder().clear();
  WebEndpointHandle second = start_web_endpoint(options);
  EXPECT_FALSE(second);
  const std::string port = std::to_string(port_);
  EXPECT_EQ(nettest::recorder().log(), std::vector<std::string>{"网页控制器启动失败: 端口" + port + "-" + port + "均被占用\n"});
}

}  // namespace
