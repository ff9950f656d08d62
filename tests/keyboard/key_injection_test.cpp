// Keyboard handler against the recording sink: which events each flag word
// produces, in which order, with which pauses, and how auto-repeat behaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "key_injection.h"
#include "input_source.h"
#include "key_injection_testing.h"
#include "key_sink_fake.h"
#include "wire.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t SCAN_UNICODE = KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE;                     // 12
constexpr uint32_t SCAN_UNICODE_UP = SCAN_UNICODE | KEY_EVENT_KEYUP;                          // 14
constexpr uint32_t SCAN_EXTENDED = KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDEDKEY;                // 9
constexpr uint32_t SCAN_EXTENDED_UP = SCAN_EXTENDED | KEY_EVENT_KEYUP;                        // 11
constexpr uint16_t VK_LEFT_FOR_TEST = 0x25;
constexpr uint16_t VK_RIGHT_FOR_TEST = 0x27;

// The payload at an odd address, as it sits in a body buffer (offset 2 of a
// packed frame is not necessarily aligned for the 32-bit field behind it).
void send_key(uint16_t vk, uint32_t flags) {
  uint8_t buffer[1 + sizeof(KeyMessagePayload)];
  const KeyMessagePayload payload{vk, flags};
  std::memcpy(buffer + 1, &payload, sizeof payload);
  handle_key_message(buffer + 1);
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<uint32_t> flags_of(const std::vector<RecordedKeyEvent>& events) {
  std::vector<uint32_t> out;
  for (const auto& e : events) out.push_back(e.flags);
  return out;
}

class KeyInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    set_key_sink(&recording_key_sink());
    clear_recorded_key_events();
  }
  void TearDown() override {
    send_key(0, KEY_REPEAT_STOP);
    EXPECT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
    set_key_pauses_for_testing(0, 0);
    set_key_sink(nullptr);
  }
};

struct FlagsCase {
  uint32_t key_flags;
  std::vector<uint32_t> expected;  // dwFlags of the injected events, in order
  bool paused;                     // press and release apart by the tap pause
};

TEST_F(KeyInjection, FlagWordsGiveTheirEvents) {
  // A long tap pause makes "paused" and "not paused" easy to tell apart.
  set_key_pauses_for_testing(300, 0);
  const FlagsCase cases[] = {
      {KEY_DOWN, {SCAN_UNICODE}, false},
      {KEY_UP, {SCAN_UNICODE_UP}, false},
      {KEY_DOWN | KEY_UP, {SCAN_UNICODE, SCAN_UNICODE_UP}, true},
      {KEY_DOWN | KEY_UP | KEY_EXTENDED, {SCAN_EXTENDED, SCAN_EXTENDED_UP}, false},
      {KEY_DOWN | KEY_EXTENDED, {SCAN_EXTENDED}, false},
      {KEY_UP | KEY_EXTENDED, {SCAN_EXTENDED_UP}, false},
      {0, {}, false},
      {KEY_EXTENDED, {}, false},
      // Unknown bits do not act, but they do make the word differ from 3.
      {64 | KEY_DOWN, {SCAN_UNICODE}, false},
      {64 | KEY_DOWN | KEY_UP, {SCAN_UNICODE, SCAN_UNICODE_UP}, false},
      // A stop acts on nothing else in the message, not even the release.
      {KEY_REPEAT_STOP | KEY_UP, {}, false},
      {KEY_REPEAT_STOP | KEY_DOWN | KEY_UP, {}, false},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE("keyFlags " + std::to_string(c.key_flags));
    clear_recorded_key_events();
    const uint16_t vk = 0x41 + (c.key_flags % 26);
    send_key(vk, c.key_flags);
    const auto events = recorded_key_events();
    EXPECT_EQ(flags_of(events), c.expected);
    for (const auto& e : events) {
      EXPECT_EQ(e.vk, vk);
      EXPECT_EQ(e.scan, recording_scan_code(vk));
      EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    if (events.size() == 2) {
      const auto gap = events[1].at - events[0].at;
      if (c.paused)
        EXPECT_GE(gap, 290ms);
      else
        EXPECT_LT(gap, 290ms);
    }
  }
  EXPECT_EQ(key_repeat_threads_running(), 0);
  EXPECT_FALSE(key_repeat_active.load());
}

TEST_F(KeyInjection, TapPausesTwentyMillisecondsByDefault) {
  send_key('Q', KEY_DOWN | KEY_UP);
  const auto events = recorded_key_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_GE(events[1].at - events[0].at, 15ms);
}

TEST_F(KeyInjection, DiagnosticLineForEveryCall) {
  testing::internal::CaptureStdout();
  send_key(65, 3);
  send_key(13, 16);
  send_key(9, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "keyboard msg received, key code:65, flags:3\n"
            "keyboard msg received, key code:13, flags:16\n"
            "keyboard msg received, key code:9, flags:0\n");
}

struct RepeatCase {
  uint32_t key_flags;
  std::vector<uint32_t> pass;  // what one repeat pass injects
  uint32_t release;            // what the stop then injects (0: nothing)
};

TEST_F(KeyInjection, RepeatReplaysTheActionUntilStopped) {
  const RepeatCase cases[] = {
      {KEY_REPEAT_START | KEY_DOWN, {SCAN_UNICODE}, SCAN_UNICODE_UP},
      {KEY_REPEAT_START | KEY_DOWN | KEY_UP, {SCAN_UNICODE, SCAN_UNICODE_UP}, 0},
      {KEY_REPEAT_START | KEY_DOWN | KEY_EXTENDED, {SCAN_EXTENDED}, SCAN_EXTENDED_UP},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE("keyFlags " + std::to_string(c.key_flags));
    clear_recorded_key_events();
    send_key('R', c.key_flags);
    EXPECT_TRUE(key_repeat_active.load());
    EXPECT_EQ(key_repeat_threads_running(), 1);
    const size_t want = 3 * c.pass.size();
    ASSERT_TRUE(wait_until([&] { return recorded_key_events().size() >= want; }));

    send_key('R', KEY_REPEAT_STOP | KEY_UP);
    EXPECT_FALSE(key_repeat_active.load());
    ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));

    auto events = recorded_key_events();
    // A repeat that leaves its key down takes it up as it ends: never a key
    // left held after the stop.
    if (c.release != 0) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().flags, c.release);
      EXPECT_EQ(events.back().vk, 'R');
      EXPECT_NE(events.back().thread, std::this_thread::get_id());
      events.pop_back();
    }
    ASSERT_EQ(events.size() % c.pass.size(), 0u) << "a pass was cut short";
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].flags, c.pass[i % c.pass.size()]);
      EXPECT_EQ(events[i].vk, 'R');
      // The start request itself injects nothing: every event is the thread's.
      EXPECT_NE(events[i].thread, std::this_thread::get_id());
    }
    // Passes are a repeat interval apart.
    for (size_t i = c.pass.size(); i < events.size(); i += c.pass.size())
      EXPECT_GE(events[i].at - events[i - c.pass.size()].at, 40ms);
    // Nothing after the thread ended.
    const size_t ended_with = recorded_key_events().size();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(recorded_key_events().size(), ended_with);
  }
}

TEST_F(KeyInjection, RepeatThreadPrintsThePlainAction) {
  testing::internal::CaptureStdout();
  send_key(66, KEY_REPEAT_START | KEY_DOWN);
  ASSERT_TRUE(wait_until([] { return recorded_key_events().size() >= 2; }));
  send_key(66, KEY_REPEAT_STOP);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("keyboard msg received, key code:66, flags:9\n", 0), 0u) << out;
  EXPECT_NE(out.find("keyboard msg received, key code:66, flags:1\n"), std::string::npos) << out;
}

TEST_F(KeyInjection, StartAndStopTogetherEndsAfterOnePause) {
  set_key_pauses_for_testing(0, 200);
  send_key('S', KEY_REPEAT_START | KEY_REPEAT_STOP | KEY_DOWN);
  // The thread clears the flag in its first pass, then sleeps once.
  EXPECT_EQ(key_repeat_threads_running(), 1);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  EXPECT_FALSE(key_repeat_active.load());
  EXPECT_TRUE(recorded_key_events().empty());
}

TEST_F(KeyInjection, TwoStartsRunTwoThreadsAndOneStopEndsBoth) {
  send_key('T', KEY_REPEAT_START | KEY_DOWN);
  send_key('T', KEY_REPEAT_START | KEY_DOWN);
  EXPECT_EQ(key_repeat_threads_running(), 2);
  ASSERT_TRUE(wait_until([] {
    std::set<std::thread::id> threads;
    for (const auto& e : recorded_key_events()) threads.insert(e.thread);
    return threads.size() == 2 && recorded_key_events().size() >= 6;
  }));
  send_key('T', KEY_REPEAT_STOP);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
}

TEST_F(KeyInjection, StopWithoutRepeatOnlyClearsTheFlag) {
  send_key('U', KEY_REPEAT_STOP);
  EXPECT_FALSE(key_repeat_active.load());
  EXPECT_EQ(key_repeat_threads_running(), 0);
  EXPECT_TRUE(recorded_key_events().empty());
}

TEST_F(KeyInjection, RepeatThreadsAreBounded) {
  // No action bits: the threads run and inject nothing.
  for (int i = 0; i < MAX_KEY_REPEAT_THREADS; ++i) send_key('V', KEY_REPEAT_START);
  EXPECT_EQ(key_repeat_threads_running(), MAX_KEY_REPEAT_THREADS);

  testing::internal::CaptureStdout();
  send_key('V', KEY_REPEAT_START | KEY_DOWN);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(key_repeat_threads_running(), MAX_KEY_REPEAT_THREADS);
  EXPECT_NE(out.find("keyboard repeat ignored"), std::string::npos) << out;
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(recorded_key_events().empty()) << "the refused start must not repeat its key";

  send_key('V', KEY_REPEAT_STOP);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  // Slots come back once the threads have ended.
  send_key('W', KEY_REPEAT_START | KEY_DOWN);
  EXPECT_EQ(key_repeat_threads_running(), 1);
  ASSERT_TRUE(wait_until([] { return !recorded_key_events().empty(); }));
}

// A stop ends the repeats running at that moment; a start soon after (within
// the stopped thread's pause) must not bring the stopped key back.
TEST_F(KeyInjection, StoppedRepeatIsNeverRevivedByALaterStart) {
  set_key_pauses_for_testing(0, 150);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    clear_recorded_key_events();
    send_key('A', KEY_REPEAT_START | KEY_DOWN);
    ASSERT_TRUE(wait_until([] { return !recorded_key_events().empty(); }));
    send_key('A', KEY_REPEAT_STOP);
    const auto stopped_at = std::chrono::steady_clock::now();
    send_key('B', KEY_REPEAT_START | KEY_DOWN);
    EXPECT_TRUE(key_repeat_active.load());
    std::this_thread::sleep_for(400ms);
    for (const auto& e : recorded_key_events()) {
      // Its release follows the stop; a press never does.
      if (e.vk == 'A' && !(e.flags & KEY_EVENT_KEYUP)) {
        EXPECT_LT(e.at, stopped_at) << "the stopped key came back";
      }
    }
    send_key('B', KEY_REPEAT_STOP);
    ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  }
}

// A connection or page that goes away ends the repeats it started, and only those.
TEST_F(KeyInjection, RepeatsEndWithTheSourceThatStartedThem) {
  const InputSource phone = new_input_source();
  const InputSource page = new_input_source();
  {
    InputSourceScope sender(phone);
    send_key('C', KEY_REPEAT_START | KEY_DOWN);
  }
  {
    InputSourceScope sender(page);
    send_key('D', KEY_REPEAT_START | KEY_DOWN);
  }
  ASSERT_EQ(key_repeat_threads_running(), 2);
  end_key_repeats_of(phone);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 1; }));
  EXPECT_TRUE(key_repeat_active.load()) << "the page's repeat goes on";
  clear_recorded_key_events();
  ASSERT_TRUE(wait_until([] { return recorded_key_events().size() >= 2; }));
  for (const auto& e : recorded_key_events()) EXPECT_EQ(e.vk, 'D');

  end_key_repeats_of(NO_INPUT_SOURCE);  // names no sender: ends nothing
  EXPECT_EQ(key_repeat_threads_running(), 1);
  end_key_repeats_of(page);
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  EXPECT_FALSE(key_repeat_active.load());
}

// Who a stop request reaches. Two players hold a key each: one letting go
// must not end the other's repeat. The phone may start a repeat on its
// control connection and stop it with a datagram, so its stops reach every
// repeat no page started.
TEST_F(KeyInjection, AStopEndsOnlyTheRepeatsOfItsSender) {
  struct StopCase {
    const char* what;
    bool starter_is_page;   // the repeat that should keep running
    bool stopper_is_page;   // the sender of the stop
    bool stopper_has_repeat;  // the stopper started a repeat of its own first
    bool survivor_runs;     // the starter's repeat still runs after the stop
  };
  const StopCase cases[] = {
      {"a page's stop leaves another page's repeat", true, true, true, true},
      {"a page's stop leaves the phone's repeat", false, true, true, true},
      {"the phone's stop leaves a page's repeat", true, false, false, true},
      {"a datagram's stop ends the connection's repeat", false, false, false, false},
  };
  const int held_before = keys_held_count();  // what earlier tests' sources left
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    const InputSource starter = c.starter_is_page ? new_page_input_source() : new_input_source();
    const InputSource stopper =
        c.stopper_is_page ? new_page_input_source() : (c.starter_is_page ? new_input_source() : DATAGRAM_INPUT_SOURCE);
    {
      InputSourceScope sender(starter);
      send_key(VK_LEFT_FOR_TEST, KEY_REPEAT_START | KEY_DOWN | KEY_EXTENDED);
    }
    if (c.stopper_has_repeat) {
      InputSourceScope sender(stopper);
      send_key(VK_RIGHT_FOR_TEST, KEY_REPEAT_START | KEY_DOWN | KEY_EXTENDED);
    }
    const int started = c.stopper_has_repeat ? 2 : 1;
    ASSERT_EQ(key_repeat_threads_running(), started);
    {
      InputSourceScope sender(stopper);
      send_key(VK_RIGHT_FOR_TEST, KEY_REPEAT_STOP | KEY_UP | KEY_EXTENDED);
    }
    const int left = c.survivor_runs ? 1 : 0;
    ASSERT_TRUE(wait_until([&] { return key_repeat_threads_running() == left; }));
    EXPECT_EQ(key_repeat_active.load(), c.survivor_runs);
    if (c.survivor_runs) {
      // It still presses, steadily: the held key goes on repeating.
      clear_recorded_key_events();
      ASSERT_TRUE(wait_until([] { return recorded_key_events().size() >= 3; }));
      for (const auto& e : recorded_key_events()) EXPECT_EQ(e.vk, VK_LEFT_FOR_TEST);
    }
    end_keys_of(starter);
    end_keys_of(stopper);
    ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
    EXPECT_EQ(keys_held_count(), held_before);
  }
}

}  // namespace
