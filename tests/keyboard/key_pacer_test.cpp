// A paced sender's keys (a page's, on the endpoint's one thread): a tap
// presses at once and its release waits for the sender's timer, never for
// the thread; the sender's later keys follow in order; its end lets
// everything out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "input_source.h"
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_pacer.h"
#include "key_sink_fake.h"
#include "net_test_support.h"
#include "wire.h"

namespace {

// The sender's loop: timers run when the test says so.
struct ManualTimer {
  std::vector<std::chrono::milliseconds> delays;  // every delay asked for
  std::function<void()> due;                      // the one waiting
  KeyTimer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      EXPECT_FALSE(due) << "a second timer while one waits";
      delays.push_back(delay);
      due = std::move(fn);
    };
  }
  bool fire() {
    if (!due) return false;
    std::function<void()> fn = std::move(due);
    due = nullptr;
    fn();
    return true;
  }
};

// "a+" for a press of 'A', "a-" for its release.
std::string events_text() {
  std::string text;
  for (const RecordedKeyEvent& e : recorded_key_events()) {
    if (!text.empty()) text += ' ';
    text += static_cast<char>(e.vk - 'A' + 'a');
    text += (e.flags & KEY_EVENT_KEYUP) ? '-' : '+';
  }
  return text;
}

void send_paced(KeyPacer& pacer, uint16_t vk, uint32_t flags) {
  uint8_t buffer[sizeof(KeyMessagePayload)];
  const KeyMessagePayload payload{vk, flags};
  std::memcpy(buffer, &payload, sizeof payload);
  KeyPacerScope pacing(pacer);
  handle_key_message(buffer);
}

class KeyPacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::recorder().clear();
    set_key_sink(&recording_key_sink());
    clear_recorded_key_events();
  }
  void TearDown() override {
    end_keys_of(source_);
    set_key_pauses_for_testing(0, 0);
    set_key_sink(nullptr);
  }
  const InputSource source_ = new_page_input_source();
  ManualTimer loop_;
};

struct PacingCase {
  const char* what;
  std::vector<std::pair<char, uint32_t>> keys;  // sent back to back
  std::vector<std::string> after_each_timer;    // events so far: at once, then after each timer
};

TEST_F(KeyPacerTest, TapsLeaveTheirReleaseToTheTimerAndLaterKeysWaitInOrder) {
  const PacingCase cases[] = {
      {"one tap", {{'A', KEY_DOWN | KEY_UP}}, {"a+", "a+ a-"}},
      {"two taps", {{'A', KEY_DOWN | KEY_UP}, {'B', KEY_DOWN | KEY_UP}}, {"a+", "a+ a- b+", "a+ a- b+ b-"}},
      {"a held Shift around a tap",
       {{'S', KEY_DOWN}, {'C', KEY_DOWN | KEY_UP}, {'S', KEY_UP}},
       {"s+ c+", "s+ c+ c- s-"}},
      {"a press and a release after a tap",
       {{'A', KEY_DOWN | KEY_UP}, {'D', KEY_DOWN}, {'D', KEY_UP}},
       {"a+", "a+ a- d+ d-"}},
      {"a release alone, then a tap", {{'E', KEY_UP}, {'F', KEY_DOWN | KEY_UP}}, {"e- f+", "e- f+ f-"}},
      // Only the exact word of a tap pauses.
      {"an extended tap", {{'G', KEY_DOWN | KEY_UP | KEY_EXTENDED}}, {"g+ g-"}},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.what);
    clear_recorded_key_events();
    loop_.delays.clear();
    KeyPacer pacer(source_, loop_.timer());
    for (const auto& [vk, flags] : c.keys) send_paced(pacer, static_cast<uint16_t>(vk), flags);
    ASSERT_FALSE(c.after_each_timer.empty());
    EXPECT_EQ(events_text(), c.after_each_timer[0]);
    for (size_t k = 1; k < c.after_each_timer.size(); ++k) {
      ASSERT_TRUE(loop_.fire());
      EXPECT_EQ(events_text(), c.after_each_timer[k]);
    }
    EXPECT_FALSE(loop_.fire()) << "a timer left waiting";
    EXPECT_FALSE(pacer.waiting());
    for (const auto delay : loop_.delays) EXPECT_EQ(delay, std::chrono::milliseconds(20));
    EXPECT_EQ(keys_held_count(), 0);
  }
}

// The thread that handles the tap never waits for its pause.
TEST_F(KeyPacerTest, ATapDoesNotHoldUpTheThread) {
  set_key_pauses_for_testing(60000, 0);
  KeyPacer pacer(source_, loop_.timer());
  const auto before = std::chrono::steady_clock::now();
  send_paced(pacer, 'A', KEY_DOWN | KEY_UP);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(events_text(), "a+");
  ASSERT_EQ(loop_.delays.size(), 1u);
  EXPECT_EQ(loop_.delays[0], std::chrono::milliseconds(60000));
  pacer.flush();
}

// The sender goes: its last tap comes up and what it typed after it goes
// out, at once; the timer that comes later does nothing more.
TEST_F(KeyPacerTest, TheEndLetsEverythingOutAndALateTimerDoesNothing) {
  KeyPacer pacer(source_, loop_.timer());
  send_paced(pacer, 'A', KEY_DOWN | KEY_UP);
  send_paced(pacer, 'B', KEY_DOWN | KEY_UP);
  send_paced(pacer, 'S', KEY_DOWN);
  pacer.flush();
  EXPECT_EQ(events_text(), "a+ a- b+ b- s+");
  end_keys_of(source_);  // as the page's end does next: nothing stays down
  EXPECT_EQ(events_text(), "a+ a- b+ b- s+ s-");
  EXPECT_TRUE(loop_.fire());
  EXPECT_EQ(events_text(), "a+ a- b+ b- s+ s-");
  EXPECT_EQ(keys_held_count(), 0);
}

// A page that floods keys faster than its taps go out: the queue is bounded,
// the excess dropped with one log line.
TEST_F(KeyPacerTest, AFloodIsBoundedWithOneLogLine) {
  KeyPacer pacer(source_, loop_.timer());
  send_paced(pacer, 'A', KEY_DOWN | KEY_UP);
  for (size_t k = 0; k < MAX_WAITING_KEY_MESSAGES + 50; ++k) send_paced(pacer, 'B', KEY_DOWN | KEY_UP);
  size_t lines = 0;
  for (const std::string& line : nettest::recorder().log()) lines += line.find("按键过多") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  clear_recorded_key_events();
  size_t fired = 0;
  while (loop_.fire()) ++fired;
  EXPECT_EQ(fired, MAX_WAITING_KEY_MESSAGES + 1);
  EXPECT_EQ(keys_held_count(), 0);
}

}  // namespace
