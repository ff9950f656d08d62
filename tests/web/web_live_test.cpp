// Live through the real endpoint: the page's text commands, frames and
// replies sharing the one socket, one frame in flight, and a fresh start for
// the next page. The screen is one the test paints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "link_state.h"
#include "live_view.h"
#include "net_test_support.h"
#include "live_clock.h"
#include "page_ping.h"
#include "screen_grabber.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

std::mutex g_paint_lock;
uint8_t g_paint = 0x30;

void paint(uint8_t value) {
  std::lock_guard<std::mutex> lock(g_paint_lock);
  g_paint = value;
}

class PaintedScreen : public ScreenGrabber {
 public:
  bool grab(ScreenImage* image) override {
    {
      std::lock_guard<std::mutex> lock(g_paint_lock);
      pixels_.assign(96 * 60 * 4, g_paint);
    }
    image->width = 96;
    image->height = 60;
    image->bits_per_pixel = 32;
    image->first_row = pixels_.data();
    image->row_step = 96 * 4;
    return true;
  }
  bool wait_for_change(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 10 ? ms : 10));
    return true;
  }
  bool reports_changes() const override { return false; }

 private:
  std::vector<uint8_t> pixels_;
};

std::unique_ptr<ScreenGrabber> painted_screen() { return std::make_unique<PaintedScreen>(); }

void echo_picture(uint8_t*) {}

// Waits a while, then asks a picture request: the next message must be its
// reply, so no frame came meanwhile. (A read that times out would end the
// client's connection.)
bool nothing_but_the_reply(webtest::PageClient& page) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<uint8_t> message;
  return page.send_binary(nettest::frame({0, 6, 0, 3})) && page.read(message) && message.size() == REPLY_FRAME_SIZE &&
         load_be32(message.data()) == PACKET_MAGIC;
}

bool is_live(const std::vector<uint8_t>& m) { return m.size() > LIVE_HEADER_SIZE && std::memcmp(m.data(), LIVE_MAGIC, 4) == 0; }
uint32_t frame_of(const std::vector<uint8_t>& m) { return load_be32(m.data() + 4); }

class WebLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    paint(0x30);
    set_message_handler(MSG_TYPE_PICTURE, echo_picture);
    WebEndpointOptions options;
    options.firstPort = 0;
    options.token = kToken;
    options.bindAddress = "127.0.0.1";
    options.liveGrabber = painted_screen;
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    port_ = web_endpoint_address(*endpoint_).port;
  }
  void TearDown() override {
    stop_web_endpoint(endpoint_);
    set_message_handler(MSG_TYPE_PICTURE, nullptr);
  }
  bool logged(const std::string& part) {
    return nettest::wait_until([&] {
      for (const std::string& line : nettest::recorder().log())
        if (line.find(part) != std::string::npos) return true;
      return false;
    });
  }

  WebEndpointHandle endpoint_;
  uint16_t port_ = 0;
};

TEST_F(WebLiveTest, FramesAndRepliesShareTheSocketOneFrameInFlight) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, "/ws?t=" + kToken + "&name=p"), 101);
  ASSERT_TRUE(page.send_text("live on 48"));
  EXPECT_TRUE(logged("网页客户端开启实时画面(宽48, 质量50)"));
  std::vector<uint8_t> message;
  ASSERT_TRUE(page.read(message));
  ASSERT_TRUE(is_live(message));
  const uint32_t first = frame_of(message);
  EXPECT_EQ(load_be16(message.data() + 8), 48);
  EXPECT_EQ(load_be16(message.data() + 10), 30);

  // The screen changes, but the frame is not acknowledged: a picture request
  // is still answered, and no second frame comes.
  paint(0x90);
  EXPECT_TRUE(nothing_but_the_reply(page));
  EXPECT_TRUE(nothing_but_the_reply(page));

  ASSERT_TRUE(page.send_text("live ack " + std::to_string(first)));
  ASSERT_TRUE(page.read(message));
  ASSERT_TRUE(is_live(message));
  EXPECT_EQ(frame_of(message), first + 1);

  // Off: neither a change nor the acknowledgement brings another frame.
  ASSERT_TRUE(page.send_text("live off"));
  EXPECT_TRUE(logged("网页客户端关闭实时画面"));
  paint(0xE0);
  ASSERT_TRUE(page.send_text("live ack " + std::to_string(first + 1)));
  EXPECT_TRUE(nothing_but_the_reply(page));
  // Text that is no Live command is refused as before; the page stays.
  nettest::recorder().clear();
  ASSERT_TRUE(page.send_text("live dance"));
  ASSERT_TRUE(page.send_text("hello"));
  EXPECT_TRUE(logged("ns msg header error"));
  EXPECT_EQ(nettest::recorder().log().size(), 1u);

  // Gone with Live on and a frame unacknowledged: the next page starts afresh.
  ASSERT_TRUE(page.send_text("live on 96 80"));
  ASSERT_TRUE(page.read(message));
  ASSERT_TRUE(is_live(message));
  EXPECT_EQ(load_be16(message.data() + 8), 96);
  page.close();
  webtest::PageClient next;
  ASSERT_TRUE(nettest::wait_until([&] { return next.open(port_, "/ws?t=" + kToken + "&name=q") == 101 && !next.closed(); }));
  ASSERT_TRUE(next.send_text("live on 32 50"));
  ASSERT_TRUE(next.read(message));
  ASSERT_TRUE(is_live(message));
  EXPECT_EQ(load_be16(message.data() + 8), 32);
}

// The next pong's N and T, past the PC's news a page gets when it joins
// ("player N", "pad MODE"); false when none comes or a text is neither.
bool next_pong(webtest::PageClient& page, uint32_t* n, uint32_t* pc_ms) {
  std::string text;
  while (page.read_text(text)) {
    if (text.rfind("player ", 0) == 0 || text.rfind("pad ", 0) == 0) continue;
    unsigned long a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "pong %lu %lu%c", &a, &b, &tail) != 2) {
      ADD_FAILURE() << "not a pong: " << text;
      return false;
    }
    *n = uint32_t(a);
    *pc_ms = uint32_t(b);
    return true;
  }
  return false;
}

TEST_F(WebLiveTest, PingIsAnsweredAtOnceOnTheClockFramesAreStampedWith) {
  webtest::PageClient page;
  ASSERT_EQ(page.open(port_, "/ws?t=" + kToken + "&name=p"), 101);
  ASSERT_TRUE(page.send_text("live on 48"));
  std::vector<uint8_t> message;
  ASSERT_TRUE(page.read(message));
  ASSERT_TRUE(is_live(message));
  const uint32_t first = frame_of(message);
  const uint32_t captured = load_be32(message.data() + 16);

  // The frame is not acknowledged, so none follows; the ping is answered
  // all the same, with its own number and a PC clock no earlier than the
  // frame's capture.
  const uint32_t before = page_clock_ms();
  ASSERT_TRUE(page.send_text("ping 4294967295"));
  uint32_t n = 0, pc_ms = 0;
  ASSERT_TRUE(next_pong(page, &n, &pc_ms));
  EXPECT_EQ(n, 4294967295u);
  EXPECT_LT(uint32_t(pc_ms - captured), 60000u);  // modulo 2^32: a wrap is no step back
  EXPECT_LT(uint32_t(pc_ms - before), 60000u);
  EXPECT_LT(uint32_t(page_clock_ms() - pc_ms), 60000u);

  // Broken pings get no answer and no log line, and the page stays: the next
  // message is the pong of the next good ping.
  nettest::recorder().clear();
  for (const char* broken : {"ping", "ping -1", "ping 1 2", "ping 4294967296", "ping x", "ping  3"})
    ASSERT_TRUE(page.send_text(broken));
  ASSERT_TRUE(page.send_text("ping 8"));
  ASSERT_TRUE(next_pong(page, &n, &pc_ms));
  EXPECT_EQ(n, 8u);
  EXPECT_TRUE(nettest::recorder().log().empty());
  EXPECT_FALSE(page.closed());

  // Acknowledged, the frame has its successor, stamped later on the same clock.
  paint(0x70);
  ASSERT_TRUE(page.send_text("live ack " + std::to_string(first)));
  ASSERT_TRUE(page.read(message));
  ASSERT_TRUE(is_live(message));
  EXPECT_EQ(frame_of(message), first + 1);
  EXPECT_LT(uint32_t(load_be32(message.data() + 16) - pc_ms), 60000u);
}

}  // namespace
