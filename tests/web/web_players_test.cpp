// Up to four pages as four players: the page's number and pad mode as text
// messages, each further page's pad frames on its own pad (made when it
// joins, closed when it leaves), a fifth page turned away with its own close
// code, a game's rumble brought to the page of that pad, a silent page's pad
// let go, and a page's number and pad kept for its id across a reconnect.
// The library is a stand-in bound through the binding's test hooks, so what
// the server asks of it is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "input_handlers.h"
#include "input_source.h"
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
#include "player_states.h"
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

size_t times_posted(const Post& post) {
  std::lock_guard<std::mutex> g(lib_lock);
  return static_cast<size_t>(std::count(posts.begin(), posts.end(), post));
}

// The posts made since there were `from`.
std::vector<Post> posts_from(size_t from) {
  std::lock_guard<std::mutex> g(lib_lock);
  return std::vector<Post>(posts.begin() + static_cast<std::ptrdiff_t>(std::min(from, posts.size())), posts.end());
}

std::vector<int> closed_pads() {
  std::lock_guard<std::mutex> g(lib_lock);
  return closed;
}

std::vector<int> opened_pads() {
  std::lock_guard<std::mutex> g(lib_lock);
  return opened;
}

size_t disconnects() {
  const auto states = nettest::recorder().link();
  return static_cast<size_t>(std::count(states.begin(), states.end(), std::make_pair(LINK_DISCONNECTED, std::string("(null)"))));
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

// A PadMessage frame with two pairs; values as the library reads them.
std::vector<uint8_t> pad_frame(uint8_t index1, int8_t value1, uint8_t index2, int8_t value2) {
  return nettest::frame({0, 4, 0, index1, 0, index2, 0, static_cast<uint8_t>(value1), 0, static_cast<uint8_t>(value2)});
}

// A key message: key 'A' down, without its release.
std::vector<uint8_t> key_down_frame() { return nettest::frame({0, 3, 0, 'A', 0, 0, 0, 1}); }

// Ids as the page makes them: 22 base64url characters.
const std::string kIdA = "AAAAAAAAAAAAAAAAAAAA-a";
const std::string kIdB = "BBBBBBBBBBBBBBBBBBBB_b";
const std::string kIdC = "CCCCCCCCCCCCCCCCCCCC0c";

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
    // The program's pad and key handlers, and its end of a source: what a
    // page held goes when it goes (pad 1 rests with its last driver).
    install_input_handlers();
    set_key_sink(&recording_key_sink());
    clear_recorded_key_events();
    ASSERT_NO_FATAL_FAILURE(restart({}));
  }

  // Replaces the endpoint with one on any free loopback port, with the test
  // token and screen and the limits of `options`.
  void restart(WebEndpointOptions options) {
    stop_web_endpoint(endpoint_);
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
    set_input_source_end_handler(nullptr);
    set_message_handler(MSG_TYPE_PAD, nullptr);
    set_message_handler(MSG_TYPE_KEY, nullptr);
    set_key_pauses_for_testing(0, 0);
    set_key_sink(nullptr);
    unbind_library();
  }

  // Opens a page and reads what the PC tells it first: its number and mode.
  void join(webtest::PageClient& page, int player, const std::string& mode = "gamepad", const std::string& id = "") {
    const std::string with_id = id.empty() ? "" : "&id=" + id;
    ASSERT_EQ(page.open(port_, "/ws?t=" + kToken + "&name=p" + std::to_string(player) + with_id), 101);
    std::string text;
    ASSERT_TRUE(page.read_text(text));
    EXPECT_EQ(text, "player " + std::to_string(player));
    ASSERT_TRUE(page.read_text(text));
    EXPECT_EQ(text, "pad " + mode);
  }

  // An endpoint that lets go of a silent page's pad after `ms`, with
  // players 1 and 2 on it.
  void two_players_let_go_after(int ms, webtest::PageClient& first, webtest::PageClient& second) {
    WebEndpointOptions options;
    options.padHoldMs = ms;
    ASSERT_NO_FATAL_FAILURE(restart(options));
    ASSERT_NO_FATAL_FAILURE(join(first, 1));
    ASSERT_NO_FATAL_FAILURE(join(second, 2));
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

// ---- A silent page's pad ----

// A page that falls silent with something held (its phone locked, its Wi-Fi
// stalled) has it let go: only the held fields, never the throttle, which
// stays where it was left; the page stays connected and holds afresh.
TEST_F(WebPlayersTest, ASilentPageHasWhatItHoldsLetGo) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(two_players_let_go_after(200, first, second));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.send_binary(pad_frame(0, 77, 6, 1)));     // throttle set, JOY_B_1 held
  ASSERT_TRUE(second.send_binary(pad_frame(1, -90, 2, 40)));  // a stick held off centre
  ASSERT_TRUE(second.send_binary(pad_frame(5, 0)));           // and the hat up
  ASSERT_TRUE(nettest::wait_until([] { return posted({2, 5, 0}) && posted({1, 6, 1}); }));
  ASSERT_TRUE(nettest::wait_until([] { return posted({1, 6, 0}) && posted({2, 5, 4}); }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200)) << "let go too early";
  ASSERT_TRUE(nettest::wait_until([] { return posted({2, 1, 0}) && posted({2, 2, 0}); }));
  // What was held goes back to rest, and nothing else.
  const auto in_order = [](const Post& a, const Post& b) {
    return a.pad != b.pad ? a.pad < b.pad : a.index != b.index ? a.index < b.index : a.value < b.value;
  };
  std::vector<Post> all = posts_from(0);
  std::sort(all.begin(), all.end(), in_order);
  std::vector<Post> expected = {{1, 0, 77}, {1, 6, 1}, {2, 1, -90}, {2, 2, 40}, {2, 5, 0},  // the page's
                                {1, 6, 0},  {2, 1, 0}, {2, 2, 0},   {2, 5, 4}};            // the rests
  std::sort(expected.begin(), expected.end(), in_order);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(disconnects(), 0u) << "the pages stay";

  // A later message holds again, and silence lets go again.
  ASSERT_TRUE(first.send_binary(pad_frame(6, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return times_posted({1, 6, 0}) == 2; }));
  EXPECT_FALSE(posted({1, 0, 0})) << "the throttle is no held control";
}

// Only the pad's own messages keep what it holds: the page's keep-alive
// sends its held fields again, while its stats pings keep nothing held.
TEST_F(WebPlayersTest, OnlyPadMessagesKeepAPadHeld) {
  struct Case {
    const char* what;
    bool pad;  // the held fields again, else a ping
    bool keeps;
  } cases[] = {
      {"its held fields again", true, true},
      {"stats pings", false, false},
  };
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(two_players_let_go_after(200, first, second));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t rests_before = times_posted({2, 3, 0});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.send_binary(pad_frame(3, 100)));  // the right stick held
    bool rested = false;
    for (int n = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(1); ++n) {
      // The page's own pace: one message every 50 ms, a quarter of the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(c.pad ? second.send_binary(pad_frame(3, 100)) : second.send_text("ping " + std::to_string(n)));
      rested = times_posted({2, 3, 0}) > rests_before;
      if (rested) break;
    }
    if (c.keeps) {
      EXPECT_FALSE(rested) << "let go while the page kept saying it holds";
      // Once the page falls silent, it is let go after all.
      EXPECT_TRUE(nettest::wait_until([&] { return times_posted({2, 3, 0}) > rests_before; }));
    } else {
      EXPECT_TRUE(rested) << "held on the word of messages that are not the pad's";
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
  }
}

// Pad 1 is shared with the phones: a silent page leaves it as it is while a
// phone drives it too, so the phone's press stands. Pad 2's page, silent
// from the same moment, shows when the limit has passed.
TEST_F(WebPlayersTest, PadOneStaysAsItIsWhileAPhoneDrivesItToo) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(two_players_let_go_after(200, first, second));

  const InputSource phone = new_input_source();
  {
    InputSourceScope sender(phone);
    PadMessagePayload press{8, PAD_NO_INPUT, 1, 0};  // JOY_B_3, as the control connection hands it over
    handle_pad_message(reinterpret_cast<uint8_t*>(&press));
  }
  ASSERT_TRUE(posted({1, 8, 1}));
  ASSERT_TRUE(first.send_binary(pad_frame(6, 1)));
  ASSERT_TRUE(nettest::wait_until([] { return posted({1, 6, 1}); }));
  ASSERT_TRUE(second.send_binary(pad_frame(7, 1)));
  ASSERT_TRUE(nettest::wait_until([] { return posted({2, 7, 0}); }));
  EXPECT_FALSE(nettest::wait_until([] { return posted({1, 6, 0}) || posted({1, 8, 0}); }, 600));
  end_input_source(phone);
}

// ---- What emulators hear of each player (the DSU server's store) ----

// A further player's pad messages and motion reach that player's state; a
// broken motion message changes nothing; "motion off" and the page's end
// stop the turn at once; the pad's removal makes the player absent.
TEST_F(WebPlayersTest, APlayersPadAndMotionReachTheirStateForEmulators) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(second, 2));
  EXPECT_TRUE(player_states().state(2).present);
  ASSERT_TRUE(second.send_binary(pad_frame(7, 1)));
  ASSERT_TRUE(nettest::wait_until([] { return player_states().state(2).fields[7] == 1; }));
  EXPECT_EQ(player_states().state(1).fields[7], 0) << "player 1's pad is another";

  ASSERT_TRUE(second.send_text("motion 12.5 0 9.81 0 30 -20 10"));
  ASSERT_TRUE(nettest::wait_until([] { return player_states().state(2).motionLive; }));
  EXPECT_EQ(player_states().state(2).motion.rotation[0], 30);
  const std::string broken[] = {"motion 1 2 3", "motion 1 0 0 0 0 0 nan", "motionless"};
  for (const std::string& text : broken) ASSERT_TRUE(second.send_text(text));
  ASSERT_TRUE(second.send_text("motion 20 0 9.81 0 45 0 0"));
  ASSERT_TRUE(nettest::wait_until([] { return player_states().state(2).motion.rotation[0] == 45; }));

  ASSERT_TRUE(second.send_text("motion off"));
  ASSERT_TRUE(nettest::wait_until([] { return !player_states().state(2).motionLive; }));
  EXPECT_EQ(player_states().state(2).motion.rotation[0], 0);

  ASSERT_TRUE(first.send_text("motion 5 0 9.81 0 0 90 0"));
  ASSERT_TRUE(nettest::wait_until([] { return player_states().state(1).motionLive; }));
  first.close();
  ASSERT_TRUE(nettest::wait_until([] { return !player_states().state(1).motionLive; })) << "its end stops the turn";
  EXPECT_EQ(player_states().state(1).motion.rotation[1], 0);
  second.close();
  ASSERT_TRUE(nettest::wait_until([] { return !player_states().state(2).present; }));
}

// ---- A player's number kept for their page's id ----

// A phone whose connection broke comes back as the same player on the same
// pad, which stayed open meanwhile, at rest; the others get other numbers.
TEST_F(WebPlayersTest, ADroppedPlayerComesBackToTheirNumberAndPad) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1, "gamepad", kIdA));
  ASSERT_NO_FATAL_FAILURE(join(second, 2, "gamepad", kIdB));
  ASSERT_TRUE(second.send_binary(pad_frame(7, 1)));
  ASSERT_TRUE(nettest::wait_until([] { return posted({2, 7, 1}); }));
  second.drop();
  ASSERT_TRUE(nettest::wait_until([] { return disconnects() == 1; }));
  EXPECT_TRUE(posted({2, 7, 0})) << "its pad is at rest while it waits";
  EXPECT_TRUE(closed_pads().empty());

  // Newcomers meanwhile take the other places; with them all gone, a fifth is full.
  webtest::PageClient third, fourth, fifth;
  ASSERT_NO_FATAL_FAILURE(join(third, 3));
  ASSERT_NO_FATAL_FAILURE(join(fourth, 4, "gamepad", kIdC));
  ASSERT_EQ(fifth.open(port_, "/ws?t=" + kToken), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(fifth.read(ignored));
  EXPECT_EQ(fifth.close_code(), 4410);

  webtest::PageClient again;
  ASSERT_NO_FATAL_FAILURE(join(again, 2, "gamepad", kIdB));
  ASSERT_TRUE(again.send_binary(pad_frame(9, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return posted({2, 9, 1}); }));
  EXPECT_EQ(opened_pads(), (std::vector<int>{2, 3, 4})) << "pad 2 was never made again";
  EXPECT_TRUE(closed_pads().empty());
}

// A place kept for a page that does not come back is anyone's again, and its
// pad goes, after playerKeepMs.
TEST_F(WebPlayersTest, AKeptPlaceIsFreedWhenItsPageDoesNotReturn) {
  WebEndpointOptions options;
  options.playerKeepMs = 300;
  ASSERT_NO_FATAL_FAILURE(restart(options));
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(second, 2, "gamepad", kIdB));
  const auto dropped = std::chrono::steady_clock::now();
  second.drop();
  ASSERT_TRUE(nettest::wait_until([] { return closed_pads() == std::vector<int>{2}; }));
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(300));

  webtest::PageClient newcomer;
  ASSERT_NO_FATAL_FAILURE(join(newcomer, 2));
  EXPECT_EQ(opened_pads(), (std::vector<int>{2, 2}));
  // The page that came too late is a player of its own.
  webtest::PageClient late;
  ASSERT_NO_FATAL_FAILURE(join(late, 3, "gamepad", kIdB));
}

// A page with its id arriving while its older connection is still open (a
// phone on another network before the old one is noticed dead, or a copy of
// the tab) takes over the number and pad; the older page is closed with
// 4411 and lets go of its keys, and the pad stays open.
TEST_F(WebPlayersTest, TheSameIdOnANewConnectionTakesOver) {
  webtest::PageClient first, older;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  ASSERT_NO_FATAL_FAILURE(join(older, 2, "gamepad", kIdB));
  ASSERT_TRUE(older.send_binary(key_down_frame()));
  ASSERT_TRUE(older.send_binary(pad_frame(7, 1)));
  ASSERT_TRUE(nettest::wait_until([] { return recorded_key_events().size() == 1 && posted({2, 7, 1}); }));

  webtest::PageClient newer;
  ASSERT_NO_FATAL_FAILURE(join(newer, 2, "gamepad", kIdB));
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(older.read(ignored));
  EXPECT_EQ(older.close_code(), 4411);
  EXPECT_TRUE(nettest::wait_until([] {
    const auto events = recorded_key_events();
    return events.size() == 2 && (events[1].flags & KEY_EVENT_KEYUP) != 0;
  })) << "the older page's key comes up";
  EXPECT_TRUE(posted({2, 7, 0})) << "the newcomer starts from rest";
  const auto states = nettest::recorder().link();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], std::make_pair(LINK_DISCONNECTED, std::string("(null)")));
  EXPECT_EQ(states.back(), std::make_pair(LINK_CONNECTED, std::string("p2"))) << "shown connected in the end";

  ASSERT_TRUE(newer.send_binary(pad_frame(9, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return posted({2, 9, 1}); }));
  // The older page's end left the place to the newcomer: the pad's rumble
  // finds it, and a page of another id finds the place taken.
  library_rumbles(2, 100, 200, 300);
  std::string text;
  ASSERT_TRUE(newer.read_text(text));
  EXPECT_EQ(text, "rumble 100 200 300");
  webtest::PageClient third;
  ASSERT_NO_FATAL_FAILURE(join(third, 3));
  EXPECT_EQ(opened_pads(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(closed_pads().empty());
}

// Reconnects in quick succession, each by a drop or by a take-over, keep the
// number and the one pad.
TEST_F(WebPlayersTest, QuickReconnectsKeepTheNumber) {
  webtest::PageClient first;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  auto page = std::make_unique<webtest::PageClient>();
  ASSERT_NO_FATAL_FAILURE(join(*page, 2, "gamepad", kIdB));
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    const bool drop = k % 2 == 0;
    if (drop) {
      const size_t gone = disconnects();
      page->drop();
      ASSERT_TRUE(nettest::wait_until([&] { return disconnects() == gone + 1; }));
    }
    auto next = std::make_unique<webtest::PageClient>();
    ASSERT_NO_FATAL_FAILURE(join(*next, 2, "gamepad", kIdB));
    if (!drop) {
      std::vector<uint8_t> ignored;
      EXPECT_FALSE(page->read(ignored));
      EXPECT_EQ(page->close_code(), 4411);
    }
    page = std::move(next);
  }
  ASSERT_TRUE(page->send_binary(pad_frame(9, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return posted({2, 9, 1}); }));
  EXPECT_EQ(opened_pads(), std::vector<int>{2});
  EXPECT_TRUE(closed_pads().empty());
}

// A page that closes its connection itself (its tab closed) is not coming
// back on its own: its place and pad go at once, as without an id.
TEST_F(WebPlayersTest, APageThatSaysGoodbyeIsNotWaitedFor) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1, "gamepad", kIdA));
  ASSERT_NO_FATAL_FAILURE(join(second, 2, "gamepad", kIdB));
  second.close();
  ASSERT_TRUE(nettest::wait_until([] { return closed_pads() == std::vector<int>{2}; }));
  webtest::PageClient newcomer;
  ASSERT_NO_FATAL_FAILURE(join(newcomer, 2, "gamepad", kIdC));
}

// An id the page could not have made is no id: the place goes with the page.
TEST_F(WebPlayersTest, APageWithoutAWellFormedIdIsNotWaitedFor) {
  webtest::PageClient first;
  ASSERT_NO_FATAL_FAILURE(join(first, 1));
  const std::string cases[] = {"short", std::string(65, 'a'), "AAAAAAAAAAAAAAAAAAAA+/", "AAAAAAAAAAAAAAAAAAAA%41"};
  for (const std::string& id : cases) {
    SCOPED_TRACE(id);
    const size_t closes = closed_pads().size();
    webtest::PageClient page;
    ASSERT_NO_FATAL_FAILURE(join(page, 2, "gamepad", id));
    page.drop();
    ASSERT_TRUE(nettest::wait_until([&] { return closed_pads().size() == closes + 1; }));
  }
}

// The endpoint's stop leaves no pad behind for a page that can no longer
// come back.
TEST_F(WebPlayersTest, StopClosesTheKeptPads) {
  webtest::PageClient first, second;
  ASSERT_NO_FATAL_FAILURE(join(first, 1, "gamepad", kIdA));
  ASSERT_NO_FATAL_FAILURE(join(second, 2, "gamepad", kIdB));
  second.drop();
  ASSERT_TRUE(nettest::wait_until([] { return disconnects() == 1; }));
  EXPECT_TRUE(closed_pads().empty());
  stop_web_endpoint(endpoint_);
  EXPECT_EQ(closed_pads(), std::vector<int>{2});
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

// One page at a time: the place is kept for the page that drops out, not
// given to another, and the same page coming back, or arriving on a second
// connection, gets it at once instead of "busy".
TEST_F(WebPlayersWithoutAdditionsTest, TheOnePlaceIsKeptForItsPage) {
  webtest::PageClient first;
  ASSERT_NO_FATAL_FAILURE(join(first, 1, "joystick", kIdA));
  first.drop();
  ASSERT_TRUE(nettest::wait_until([] { return disconnects() == 1; }));

  webtest::PageClient other;
  ASSERT_EQ(other.open(port_, "/ws?t=" + kToken + "&id=" + kIdB), 101);
  std::vector<uint8_t> ignored;
  EXPECT_FALSE(other.read(ignored));
  EXPECT_EQ(other.close_code(), 4409);

  webtest::PageClient back;
  ASSERT_NO_FATAL_FAILURE(join(back, 1, "joystick", kIdA));
  webtest::PageClient copy;
  ASSERT_NO_FATAL_FAILURE(join(copy, 1, "joystick", kIdA));
  EXPECT_FALSE(back.read(ignored));
  EXPECT_EQ(back.close_code(), 4411);
  ASSERT_TRUE(copy.send_binary(pad_frame(6, 1)));
  EXPECT_TRUE(nettest::wait_until([] { return posted({1, 6, 1}); }));
}

}  // namespace
