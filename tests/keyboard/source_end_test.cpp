// What a sender leaves behind when it goes: keys through the recording sink,
// the pad through the real library core writing to a fake HID device. A
// source that ends takes its keys up and, when it was the last to drive the
// pad, puts the pad to rest; another source's keys and pad stay as they are.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "fake_hid_backend.h"
#include "input_handlers.h"
#include "input_source.h"
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_sink_fake.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "pad_forwarding.h"
#include "vexlo_api.h"
#include "wire.h"

using namespace std::chrono_literals;

namespace {

using Report = std::array<uint8_t, 8>;

// Where the pad rests: every field 0 but Zr at its starting 5, hat centred (4).
constexpr Report kRest = {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x04, 0x00};

constexpr uint16_t VK_BACK = 0x08, VK_SHIFT = 0x10;
constexpr uint16_t JOY_X = 1, JOY_B_1 = 6;

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The keys the recorded events leave down, in the order of their codes.
std::string keys_down() {
  std::map<uint16_t, bool> down;
  for (const RecordedKeyEvent& e : recorded_key_events()) down[e.vk] = (e.flags & KEY_EVENT_KEYUP) == 0;
  std::string out;
  for (const auto& [vk, is_down] : down)
    if (is_down) out += (out.empty() ? "" : " ") + std::to_string(vk);
  return out;
}

void dispatch(uint16_t type, const std::vector<uint16_t>& words, uint32_t flags = 0, bool key = false) {
  uint8_t body[MAX_BODY_LENGTH] = {};
  std::memcpy(body, &type, sizeof type);
  if (key) {
    const KeyMessagePayload payload{words[0], flags};
    std::memcpy(body + 2, &payload, sizeof payload);
  } else {
    const PadMessagePayload payload{words[0], words[1], words[2], words[3]};
    std::memcpy(body + 2, &payload, sizeof payload);
  }
  dispatch_message_body(body);
}

// One step of a scenario.
struct Step {
  enum Kind { Key, Pad, WaitDown, End } kind;
  int source;  // 0 phone, 1 page, 2 the datagram sender
  uint16_t a = 0;
  uint32_t b = 0;
};

Step key(int source, uint16_t vk, uint32_t flags) { return {Step::Key, source, vk, flags}; }
Step pad(int source, uint16_t index, uint16_t value) { return {Step::Pad, source, index, value}; }
// Waits until the repeat has pressed `vk`.
Step wait_down(uint16_t vk) { return {Step::WaitDown, 0, vk, 0}; }
Step end(int source) { return {Step::End, source}; }

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::string keys_left_down;  // codes, as keys_down() writes them
  Report pad;                  // the last report
};

class SourceEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    hid_ = std::make_shared<vexlo::FakeHidBackend>(std::vector<vexlo::FakeHidInterface>{vexlo::FakeHidInterface{}});
    vexlo::InstallHidBackend(hid_);
    bind_library_for_testing(Vexon_Start, Vexon_Exit, nullptr, Vexon_PostMulitBtnMSG);
    Vexon_Start();
    Vexon_PostBtnMSG(5, 4);  // the program centres the hat at start
    install_input_handlers();
    set_key_sink(&recording_key_sink());
    set_key_pauses_for_testing(1, 10);
    clear_recorded_key_events();
  }
  void TearDown() override {
    for (InputSource s : sources_) end_input_source(s);
    EXPECT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
    set_key_pauses_for_testing(0, 0);
    set_key_sink(nullptr);
    Vexon_Exit();
    unbind_library();
    vexlo::InstallHidBackend(nullptr);
  }

  Report last_report() const { return Report(hid_->Reports().back().bytes); }

  void run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const InputSource source = sources_[step.source];
      switch (step.kind) {
        case Step::Key: {
          InputSourceScope sender(source);
          dispatch(MSG_TYPE_KEY, {step.a}, step.b, true);
          break;
        }
        case Step::Pad: {
          InputSourceScope sender(source);
          dispatch(MSG_TYPE_PAD, {step.a, PAD_NO_INPUT, uint16_t(step.b), 0});
          break;
        }
        case Step::WaitDown: {
          const uint16_t vk = step.a;
          ASSERT_TRUE(wait_until([vk] {
            for (const auto& e : recorded_key_events())
              if (e.vk == vk && !(e.flags & KEY_EVENT_KEYUP)) return true;
            return false;
          }));
          break;
        }
        case Step::End:
          end_input_source(source);
          break;
      }
    }
  }

  std::shared_ptr<vexlo::FakeHidBackend> hid_;
  const InputSource sources_[3] = {new_input_source(), new_input_source(), DATAGRAM_INPUT_SOURCE};
};

TEST_F(SourceEnd, NothingItHeldOutlivesASource) {
  constexpr int phone = 0, page = 1, datagrams = 2;
  const Report x100_b1 = {0x00, 0x00, 0x64, 0x00, 0x00, 0x05, 0x14, 0x00};
  const Scenario scenarios[] = {
      {"Shift held, Backspace repeating, button 1 and X 100: the connection closes",
       {key(phone, VK_SHIFT, KEY_DOWN), key(phone, VK_BACK, KEY_REPEAT_START | KEY_DOWN), wait_down(VK_BACK),
        pad(phone, JOY_B_1, 1), pad(phone, JOY_X, 100), end(phone)},
       "", kRest},
      {"a repeat stop takes its key up; the rest stays",
       {key(phone, VK_SHIFT, KEY_DOWN), key(phone, VK_BACK, KEY_REPEAT_START | KEY_DOWN), wait_down(VK_BACK),
        pad(phone, JOY_X, 100), key(phone, VK_BACK, KEY_REPEAT_STOP)},
       "16", {0x00, 0x00, 0x64, 0x00, 0x00, 0x05, 0x04, 0x00}},
      {"two sources: one ends, the other's keys and pad stay",
       {key(phone, VK_SHIFT, KEY_DOWN), pad(phone, JOY_B_1, 1), key(page, 'A', KEY_DOWN), pad(page, JOY_X, 100),
        end(phone)},
       "65", x100_b1},
      {"then the other ends too",
       {key(phone, VK_SHIFT, KEY_DOWN), pad(phone, JOY_B_1, 1), key(page, 'A', KEY_DOWN), pad(page, JOY_X, 100),
        end(phone), end(page)},
       "", kRest},
      {"a key two sources hold stays down until both have gone",
       {key(phone, VK_SHIFT, KEY_DOWN), key(page, VK_SHIFT, KEY_DOWN), end(phone)}, "16", kRest},
      {"the datagram sender drives the pad until it ends with its phone's connection",
       {pad(datagrams, JOY_X, 100), key(datagrams, 'D', KEY_DOWN), end(phone)},
       "68", {0x00, 0x00, 0x64, 0x00, 0x00, 0x05, 0x04, 0x00}},
      {"the connection and its datagrams both gone",
       {pad(datagrams, JOY_X, 100), key(datagrams, 'D', KEY_DOWN), pad(phone, JOY_B_1, 1), end(phone),
        end(datagrams)},
       "", kRest},
      {"a repeat of the page goes on after the phone has gone, and its key with it",
       {key(page, VK_BACK, KEY_REPEAT_START | KEY_DOWN), wait_down(VK_BACK), key(phone, 'P', KEY_DOWN), end(phone)},
       "8", kRest},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    run(s.steps);
    if (HasFatalFailure()) return;
    // Repeats of a source that ended finish within a pass.
    EXPECT_TRUE(wait_until([&] { return keys_down() == s.keys_left_down; })) << keys_down();
    std::this_thread::sleep_for(50ms);  // a late press of a repeat would show now
    EXPECT_EQ(keys_down(), s.keys_left_down);
    EXPECT_EQ(last_report(), s.pad);

    // Clean slate for the next scenario: every source gone, the pad at rest.
    for (InputSource source : sources_) end_input_source(source);
    ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
    EXPECT_EQ(keys_down(), "");
    EXPECT_EQ(keys_held_count(), 0);
    dispatch(MSG_TYPE_PAD, {0, PAD_NO_INPUT, 0, 0});
    ASSERT_EQ(last_report(), kRest) << "the scenario left the pad moved";
    clear_recorded_key_events();
  }
}

// A key released by anyone is up: the end of the source that pressed it
// sends no second release, and a source that only drove the pad with nothing
// leaves it alone.
TEST_F(SourceEnd, WhatIsAlreadyUpIsNotSentAgain) {
  run({key(0, VK_SHIFT, KEY_DOWN), key(1, VK_SHIFT, KEY_UP), end(0)});
  EXPECT_EQ(recorded_key_events().size(), 2u);
  run({key(0, 'Z', KEY_DOWN | KEY_UP), end(0)});
  EXPECT_EQ(recorded_key_events().size(), 4u);

  const size_t reports = hid_->ReportCount();
  run({pad(0, JOY_X, 100)});
  {
    InputSourceScope sender(sources_[1]);
    dispatch(MSG_TYPE_PAD, {PAD_NO_INPUT, PAD_NO_INPUT, 0, 0});  // no pair: drives nothing
  }
  EXPECT_EQ(hid_->ReportCount(), reports + 2);
  end_input_source(sources_[1]);
  EXPECT_EQ(hid_->ReportCount(), reports + 2);
  end_input_source(sources_[0]);
  EXPECT_EQ(hid_->ReportCount(), reports + 3);
  EXPECT_EQ(last_report(), kRest);
}

// Many threads pressing and ending at once: every key that went down as a
// source's comes back up with its end, and nothing else is released twice.
TEST_F(SourceEnd, ConcurrentSourcesLeaveNothingDown) {
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; ++round) {
        const InputSource source = new_input_source();
        {
          InputSourceScope sender(source);
          dispatch(MSG_TYPE_KEY, {uint16_t('A' + t)}, KEY_DOWN, true);
          dispatch(MSG_TYPE_KEY, {VK_SHIFT}, KEY_DOWN, true);
          dispatch(MSG_TYPE_PAD, {uint16_t(JOY_B_1 + t), PAD_NO_INPUT, 1, 0});
          if (round % 5 == 0) dispatch(MSG_TYPE_KEY, {uint16_t('K' + t)}, KEY_REPEAT_START | KEY_DOWN, true);
        }
        end_input_source(source);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  EXPECT_EQ(keys_down(), "");
  EXPECT_EQ(keys_held_count(), 0);
  EXPECT_EQ(last_report(), kRest);
}

}  // namespace
