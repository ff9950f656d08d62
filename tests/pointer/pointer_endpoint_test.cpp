// The page's pointer through the real endpoint on loopback: its text messages
// reach the sink, and no button outlives the page (it closes, or falls silent
// with a button down for the hold limit, shortened here).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "pointer_sink_fake.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

class PointerEndpointTest : public ::testing::Test {
 protected:
  void start(int hold_ms) {
    nettest::recorder().clear();
    clear_recorded_pointer_events();
    set_pointer_sink(&recording_pointer_sink());
    WebEndpointOptions options;
    options.firstPort = 0;
    options.token = kToken;
    options.bindAddress = "127.0.0.1";
    options.pointerHoldMs = hold_ms;
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    ASSERT_EQ(page_.open(web_endpoint_address(*endpoint_).port, "/ws?t=" + kToken + "&name=p"), 101);
  }
  void TearDown() override {
    page_.close();
    stop_web_endpoint(endpoint_);
    set_pointer_sink(nullptr);
  }

  static std::vector<std::string> events() {
    std::vector<std::string> texts;
    for (const RecordedPointerEvent& e : recorded_pointer_events()) texts.push_back(pointer_event_text(e));
    return texts;
  }
  static bool events_become(const std::vector<std::string>& expected) {
    return nettest::wait_until([&] { return events() == expected; });
  }

  WebEndpointHandle endpoint_;
  webtest::PageClient page_;
};

TEST_F(PointerEndpointTest, MessagesReachTheSinkAndMalformedOnesAreIgnored) {
  start(POINTER_HOLD_LIMIT_MS);
  for (const char* text : {"pointer move 5 -7", "pointer move 1", "pointer at 0 65535", "pointer button 3 down",
                           "pointer button 3 up", "pointer wheel -120 240"})
    ASSERT_TRUE(page_.send_text(text));
  EXPECT_TRUE(events_become({"move 5 -7", "at 0 65535", "button 3 down", "button 3 up", "wheel -120 240"}))
      << testing::PrintToString(events());
  // The malformed one cost a log line, not the page; nothing called it a frame.
  size_t invalid = 0, header = 0;
  for (const std::string& line : nettest::recorder().log()) {
    invalid += line.find("无效的指针消息") != std::string::npos;
    header += line.find("ns msg header error") != std::string::npos;
  }
  EXPECT_EQ(invalid, 1u);
  EXPECT_EQ(header, 0u);
  EXPECT_FALSE(page_.closed());
}

TEST_F(PointerEndpointTest, APageClosedWhileDraggingLetsGo) {
  start(POINTER_HOLD_LIMIT_MS);
  ASSERT_TRUE(page_.send_text("pointer button 1 down"));
  ASSERT_TRUE(page_.send_text("pointer move 10 0"));
  ASSERT_TRUE(events_become({"button 1 down", "move 10 0"}));
  page_.close();
  EXPECT_TRUE(events_become({"button 1 down", "move 10 0", "button 1 up"})) << testing::PrintToString(events());
}

TEST_F(PointerEndpointTest, ASilentPageWithAButtonDownLetsGo) {
  start(300);
  ASSERT_TRUE(page_.send_text("pointer button 1 down"));
  ASSERT_TRUE(events_become({"button 1 down"}));
  EXPECT_TRUE(events_become({"button 1 down", "button 1 up"})) << testing::PrintToString(events());
  EXPECT_FALSE(page_.closed());  // the page stays; only its button went
  // Held and kept alive, the button stays down past the limit.
  clear_recorded_pointer_events();
  ASSERT_TRUE(page_.send_text("pointer button 1 down"));
  ASSERT_TRUE(events_become({"button 1 down"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(page_.send_text("pointer move 0 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"button 1 down"}));
  ASSERT_TRUE(page_.send_text("pointer button 1 up"));
  EXPECT_TRUE(events_become({"button 1 down", "button 1 up"}));
}

}  // namespace
