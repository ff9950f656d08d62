// Up to four pages as four players: the page's number and pad mode as text
// messages, each further page's pad frames on its own pad (made when it
// joins, closed when it leaves), a fifth page turned away with its own close
// code, and a game's rumble brought to the page of that pad. The library is
// a stand-in bound through the binding's test hooks, so what the server asks
// of it is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_sink_fake.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "link_state.h"
#include "live_view.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "pad_forwarding.h"
#include "screen_grabber.h"
#include "web_client.h"
#include "web_endpoint.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

struct Post {
  int pad, index, value;
  bool operator==(const Post& o) const { return pad == o.pad && index == o.index && value == o.value; }
};

std::mutex lib_lock;
std::vector<Post> posts;          // under lib_lock
std::vector<int> opened, closed;  // under lib_lock
bool refuse_pads = false;         // under lib_lock
VexonRumbleFn rumble = nullptr;   // under lib_lock
void* rumble_context = nullptr;   // under lib_lock

int32_t VEXON_CALL lib_start() { return 0; }
int32_t VEXON_CALL lib_exit() { return 0; }
int32_t VEXON_CALL lib_post_btn(int32_t, int8_t) { return 0; }
int32_t VEXON_CALL lib_post_multi(const BtnMsgRecord* records, int32_t count) {
  std::lock_guard<std::mutex> g(lib_lock);
  for (int32_t k = 0; k < count; ++k) posts.push_back({1, records[k].index, records[k].value});
  return 0;
}
int32_t VEXON_CALL lib_set_kind(int32_t) { return 0; }
int32_t VEXON_CALL lib_kind(int32_t) { return VEXON_PAD_GAMEPAD; }
int32_t VEXON_CALL lib_open(int32_t pad) {
  std::lock_guard<std::mutex> g(lib_lock);
  if (refuse_pads) return VEXON_NO_PAD;
  opened.push_back(pad);
  return 0;
}
int32_t VEXON_CALL lib_close(int32_t pad) {
  std::lock_guard<std::mutex> g(lib_lock);
  closed.push_back(pad);
  return 0;
}
int32_t VEXON_CALL lib_post_pad(int32_t pad, const BtnMsgRecord* records, int32_t count) {
  std::lock_guard<std::mutex> g(lib_lock);
  for (int32_t k = 0; k < count; ++k) posts.push_back({pad, records[k].index, records[k].value});
  return 0;
}
int32_t VEXON_CALL lib_set_rumble(VexonRumbleFn callback, void* context) {
  std::lock_guard<std::mutex> g(lib_lock);
  rumble = callback;
  rumble_context = context;
  return 0;
}

// A game's rumble as the library reports it, from a thread of the library's.
void library_rumbles(int pad, int strong, int weak, int ms) {
  VexonRumbleFn callback;
  void* context;
  {
    std::lock_guard<std::mutex> g(lib_lock);
    callback = rumble;
    context = rumble_context;
  }
  ASSERT_NE(callback, nullptr);
  callback(context, pad, strong, weak, ms);
}

bool posted(const Post& post) {
  std::lock_guard<std::mutex> g(lib_lock);
  return std::find(posts.begin(), posts.end(), post) != posts.end();
}

std::vector<int> closed_pads() {
  std::lock_guard<std::mutex> g(lib_lock);
  return closed;
}

// A screen whose every grab differs from the last, so a page that
// acknowledged its frame always has a next one.
std::atomic<uint8_t> g_paint{0x30};

class ChangingScreen : public ScreenGrabber {
 public:
  bool grab(ScreenImage* image) override {
    pixels_.assign(96 * 60 * 4, g_paint.fetch_add(7));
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

std::unique_ptr<ScreenGrabber> changing_screen() { return std::make_unique<ChangingScreen>(); }

// The number of a Live frame; 0 for any other message.
uint32_t live_frame(const std::vector<uint8_t>& m) {
  if (m.size() <= LIVE_HEADER_SIZE || std::memcmp(m.data(), LIVE_MAGIC, 4) != 0) return 0;
  return load_be32(m.data() + 4);
}

// A PadMessage frame with one pair.
std::vector<uint8_t> pad_frame(uint8_t index, uint8_t value) {
  return nettest::frame({0, 4, 0, index, 0, 255, 0, value, 0, 0});
}

class WebPlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    {
      std::lock_guard<std::mutex> g(lib_lock);
      posts.clear();
      opened.clear();
      closed.clear();
      refuse_pads = false;
    }
    bind_library_for_testing(lib_start, lib_exit, lib_post_btn, lib_post_multi);
    if (with_additions_) {
      LibraryBinding additions{};
      additions.set_pad_kind = lib_set_kind;
      additions.pad_kind = lib_kind;
      additions.open_pad = lib_open;
      additions.close_pad = lib_close;
      additions.post_pad = lib_post_pad;
      additions.set_rumble = lib_set_rumble;
      bind_pad_additions_for_testing(additions);
      connect_rumble();
    }
    set_message_handler(MSG_TYPE_PAD, handle_pad_message);
    set_message_handler(MSG_TYPE_KEY, handle_key_message);
    set_key_sink(&recording_key_sink());
    clear_recorded_key_events();
    WebEndpointOptions options;
    options.firstPort = 0;
    options.token = kToken;
    options.bindAddress = "127.0.0.1";
    options.liveGrabber = changing_screen;
    endpoint_ = start_web_endpoint(options);
    ASSERT_TRUE(endpoint_);
    port_ = web_endpoint_address(*endpoint_).port;
  }

  void TearDown() override {
    stop_web_endpoint(endpoint_);
    set_message_handler(MSG_TYPE_PAD, nullptr);
    set_message_handler(MSG_TYPE_KEY, nullptr);
    set_key_pauses_for_testing(0, 0);
    set_key_sink(nullptr);
    unbind_library();
  }

  // Opens a page and reads what the PC tells it first: its number and mode.
  void join(webtest::PageClient& page, int player, const std::string& mode = "gamepad") {
    ASSERT_EQ(page.open(port_, "/ws?t=" + kToken + "&name=p" + std::to_string(player)), 101);
    std::string text;
    ASSERT_TRUE(page.read_text(text));
    EXPECT_EQ(text, "player " + std::to_string(player));
    ASSERT_TRUE(page.read_text(text));
    EXPECT_EQ(text, "pad " + mode);
  }

  bool with_additions_ = true;
  WebEndpointHandle endpoint_;
  uint16_t port_ = 0;
};

TEST_F(WebPlayersTest, FourPagesAreFourPlayersAndAFifthIsToldWhy) {
  webtest::PageClient pages[4];
  for (int k = 0; k < 4; ++k) ASSERT_NO_FATAL_FAILURE(join(pages[k], k + 1));
  {
    std::lock_guard<std::mutex> g(lib_lock);
    EXPECT_EQ(opened, (std::vector<int>{2, 3, 4}));  // pad 1 is the one made at start
  }
  webtest::PageClient fifth;
  ASSERT_EQ(fifth.open(port_, "/ws?t=" + kToken), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(fifth.read(ignored));
  EXPECT_EQ(fifth.close_code(), 4410);
  EXPECT_TRUE(nettest::wait_until([] {
    const auto lines = nettest::recorder().log();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("已有四个玩家") != std::string::npos; });
  }));

  // A place set free is the next page's: player 3 goes, a newcomer is 3.
  pages[2].close();
  ASSERT_TRUE(nettest::wait_until([] { return closed_pads() == std::vector<int>{3}; }));
  webtest::PageClient again;
  ASSERT_NO_FATAL_FAILURE(join(again, 3));
}

TEST_F(WebPlayersTest, EachPageDrivesItsOwnPadAndItsPadGoesWithIt) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(second, 2));
  ASSERT_TRUE(first.send_binary(pad_frame(6, 1)));   // JOY_B_1
  ASSERT_TRUE(second.send_binary(pad_frame(7, 1)));  // JOY_B_2
  EXPECT_TRUE(nettest::wait_until([] { return posted({1, 6, 1}) && posted({2, 7, 1}); }));
  EXPECT_FALSE(posted({1, 7, 1}));
  EXPECT_FALSE(posted({2, 6, 1}));

  second.close();
  EXPECT_TRUE(nettest::wait_until([] { return closed_pads() == std::vector<int>{2}; }));
  // The first page's pad is pad 1, which stays.
  first.close();
  ASSERT_TRUE(nettest::wait_until([] {
    const auto states = nettest::recorder().link();
    return std::count(states.begin(), states.end(), std::make_pair(LINK_DISCONNECTED, std::string("(null)"))) == 2;
  }));
  EXPECT_EQ(closed_pads(), std::vector<int>{2});
}

// One player typing never holds up another: a tap's release waits on a
// timer, not on the thread that serves every page. The pause is made far
// longer than the wait for the other page's pong, which a thread asleep in
// it could not answer.
TEST_F(WebPlayersTest, ATypingPlayerDoesNotHoldUpTheOthers) {
  set_key_pauses_for_testing(60000, 0);
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(second, 2));
  ASSERT_TRUE(second.send_binary(nettest::frame({0, 3, 0, 'A', 0, 0, 0, 3})));  // 'A', down and up
  ASSERT_TRUE(nettest::wait_until([] { return recorded_key_events().size() == 1; }));
  ASSERT_TRUE(first.send_text("ping 7"));
  std::string text;
  ASSERT_TRUE(first.read_text(text, 5000));
  EXPECT_EQ(text.rfind("pong 7 ", 0), 0u) << text;
  ASSERT_TRUE(first.send_binary(pad_frame(6, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return posted({1, 6, 1}); }));
  EXPECT_EQ(recorded_key_events().size(), 1u) << "the tap came up before its pause";

  // The typing page goes: its tap comes up with it.
  second.close();
  EXPECT_TRUE(nettest::wait_until([] {
    const auto events = recorded_key_events();
    return events.size() == 2 && (events[1].flags & KEY_EVENT_KEYUP) != 0;
  }));
}

TEST_F(WebPlayersTest, AGamesRumbleReachesThePageOfThatPadOnly) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(second, 2));
  library_rumbles(2, 49152, 16384, 65535);
  std::string text;
  ASSERT_TRUE(second.read_text(text));
  EXPECT_EQ(text, "rumble 49152 16384 65535");
  library_rumbles(2, 0, 0, 0);
  ASSERT_TRUE(second.read_text(text));
  EXPECT_EQ(text, "rumble 0 0 0");
  // Pad 1's page hears its own rumble first: pad 2's never came to it.
  library_rumbles(1, 100, 200, 300);
  ASSERT_TRUE(first.read_text(text));
  EXPECT_EQ(text, "rumble 100 200 300");
}

TEST_F(WebPlayersTest, APadThatCannotBeMadeTurnsThePageAwayAsBusy) {
  {
    std::lock_guard<std::mutex> g(lib_lock);
    refuse_pads = true;
  }
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_EQ(second.open(port_, "/ws?t=" + kToken), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(second.read(ignored));
  EXPECT_EQ(second.close_code(), 4409);
}

// A browser's tabs share about six connections to a host, and each tab's
// page holds its WebSocket besides: four players from one address must not
// push that address over its connection cap (8), nor the endpoint over its.
TEST_F(WebPlayersTest, PlayersDoNotCountTowardsTheConnectionCaps) {
  webtest::PageClient pages[4];
  for (int k = 0; k < 4; ++k) ASSERT_NO_FATAL_FAILURE(join(pages[k], k + 1));
  std::vector<int> idle;
  for (int k = 0; k < 7; ++k) {
    const int fd = loopback::tcp_connect(port_);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(webtest::http_get(port_, "/icon.svg").status, 200);
  for (int fd : idle) loopback::close_fd(fd);
}

// Each player has a Live view of its own: the second page turning Live on
// does not take the first page's frames away.
TEST_F(WebPlayersTest, EachPlayerHasItsOwnLiveView) {
  webtest::PageClient pages[2];
  for (int k = 0; k < 2; ++k) ASSERT_NO_FATAL_FAILURE(join(pages[k], k + 1));
  uint32_t frames[2] = {};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(pages[k].send_text("live on 48"));
    std::vector<uint8_t> message;
    ASSERT_TRUE(pages[k].read(message)) << k;
    frames[k] = live_frame(message);
    ASSERT_NE(frames[k], 0u) << k;
  }
  // Both acknowledge; both get their next frame.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(pages[k].send_text("live ack " + std::to_string(frames[k])));
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> message;
      ASSERT_TRUE(pages[k].read(message)) << "page " << k + 1 << ", round " << round;
      frames[k] = live_frame(message);
      ASSERT_NE(frames[k], 0u) << k;
    }
  }
}

// vexlo.dll has none of the additions: one page at a time, as always, and
// the page is told it drives a joystick.
class WebPlayersWithoutAdditionsTest : public WebPlayersTest {
 protected:
  WebPlayersWithoutAdditionsTest() { with_additions_ = false; }
};

TEST_F(WebPlayersWithoutAdditionsTest, ASecondPageIsBusyAndTheFirstDrivesAJoystick) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1, "joystick"));
  ASSERT_EQ(second.open(port_, "/ws?t=" + kToken), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(second.read(ignored));
  EXPECT_EQ(second.close_code(), 4409);
}

}  // namespace
