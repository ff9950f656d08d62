// The players' store on a clock the tests move: pad fields as posted, motion
// live and ended (at once or by silence), players coming and going, the
// readings' times, and listeners told each change in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "player_states.h"

namespace {

std::atomic<int64_t> g_nowUs{5000000};
int64_t fake_now() { return g_nowUs.load(); }

BtnMsgRecord record(int32_t index, int8_t value) {
  BtnMsgRecord r{};
  r.index = index;
  r.value = value;
  return r;
}

MotionReading at(double timeMs, double rx = 10) {
  MotionReading r;
  r.timeMs = timeMs;
  r.accel[2] = 9.8;
  r.rotation[0] = rx;
  r.rotation[1] = 2;
  r.rotation[2] = 3;
  return r;
}

struct Heard {
  int player;
  PlayerChange change;
  PlayerState state;
};

class PlayerStatesTest : public ::testing::Test {
 protected:
  PlayerStatesTest() : states(fake_now) {
    listener = states.add_listener([this](int player, const PlayerState& state, PlayerChange change) {
      heard.push_back({player, change, state});
    });
  }
  PlayerStates states;
  std::vector<Heard> heard;
  int listener = 0;
};

TEST_F(PlayerStatesTest, StartsWithPlayerOneThereAndEveryPadAtRest) {
  for (int player = 1; player <= PLAYER_COUNT; ++player) {
    const PlayerState state = states.state(player);
    EXPECT_EQ(state.present, player == 1) << player;
    for (int i = 0; i < PAD_FIELD_COUNT; ++i) EXPECT_EQ(state.fields[i], i == PAD_FIELD_HAT ? 4 : 0) << player;
    EXPECT_FALSE(state.motionLive);
    EXPECT_FALSE(state.motionSeen);
  }
  EXPECT_TRUE(heard.empty());
}

TEST_F(PlayerStatesTest, PadFieldsAreKeptAndOnlyChangesAreTold) {
  struct Case {
    const char* what;
    int pad;
    std::vector<BtnMsgRecord> records;
    bool told;
  };
  const Case cases[] = {
      {"X to 100 and A down", 2, {record(1, 100), record(6, 1)}, true},
      {"the same again (a page's keep-alive)", 2, {record(1, 100), record(6, 1)}, false},
      {"hat right", 2, {record(5, 1)}, true},
      {"another pad's field", 3, {record(1, 100)}, true},
      {"indexes outside the table", 2, {record(18, 1), record(-1, 1), record(1000, 5)}, false},
      {"pad 0", 0, {record(1, 1)}, false},
      {"pad 5", 5, {record(1, 1)}, false},
      {"no records", 2, {}, false},
  };
  for (const Case& c : cases) {
    heard.clear();
    states.note_pad_fields(c.pad, c.records.data(), int(c.records.size()));
    EXPECT_EQ(heard.size(), c.told ? 1u : 0u) << c.what;
    if (c.told) {
      EXPECT_EQ(heard[0].player, c.pad) << c.what;
      EXPECT_EQ(heard[0].change, PlayerChange::pad) << c.what;
    }
  }
  const PlayerState two = states.state(2);
  EXPECT_EQ(two.fields[1], 100);
  EXPECT_EQ(two.fields[6], 1);
  EXPECT_EQ(two.fields[5], 1);
  EXPECT_EQ(states.state(3).fields[1], 100);
  EXPECT_EQ(states.state(1).fields[1], 0);
  states.note_pad_fields(2, nullptr, 3);
}

TEST_F(PlayerStatesTest, EachReadingIsToldAndEndMotionZeroesTheTurnAtOnce) {
  states.note_motion(1, at(100));
  states.note_motion(1, at(100));  // the same values again: still a reading
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].change, PlayerChange::motion);
  EXPECT_TRUE(heard[1].state.motionLive);
  EXPECT_EQ(heard[1].state.motion.rotation[0], 10);

  g_nowUs += 20000;
  states.end_motion(1);
  ASSERT_EQ(heard.size(), 3u);
  const Heard& end = heard[2];
  EXPECT_EQ(end.change, PlayerChange::motion_end);
  EXPECT_FALSE(end.state.motionLive);
  EXPECT_TRUE(end.state.motionSeen);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(end.state.motion.rotation[i], 0) << i;
  EXPECT_EQ(end.state.motion.accel[2], 9.8) << "the pad keeps its last tilt";
  EXPECT_GT(end.state.motionStampUs, heard[1].state.motionStampUs) << "a new sample for the client";

  states.end_motion(1);
  states.end_motion(0);
  states.end_motion(9);
  EXPECT_EQ(heard.size(), 3u) << "nothing to end";
}

TEST_F(PlayerStatesTest, SilenceEndsTheMotionOfThoseWhoStoppedAtTheLimit) {
  states.set_motion_silence_ms(500);
  EXPECT_EQ(states.end_silent_motion(), -1) << "no motion live";
  const int64_t t0 = g_nowUs.load();
  states.note_motion(1, at(0));
  g_nowUs = t0 + 200000;
  states.note_motion(3, at(0));
  heard.clear();

  struct Step {
    int64_t atUs;
    std::vector<int> ended;
    int64_t next;
  };
  const Step steps[] = {
      {t0 + 499999, {}, t0 + 500000},
      {t0 + 500000, {1}, t0 + 700000},
      {t0 + 699999, {}, t0 + 700000},
      {t0 + 900000, {3}, -1},
      {t0 + 5000000, {}, -1},
  };
  for (const Step& step : steps) {
    g_nowUs = step.atUs;
    heard.clear();
    EXPECT_EQ(states.end_silent_motion(), step.next) << step.atUs - t0;
    std::vector<int> ended;
    for (const Heard& h : heard) {
      EXPECT_EQ(h.change, PlayerChange::motion_end);
      EXPECT_EQ(h.state.motion.rotation[0], 0);
      ended.push_back(h.player);
    }
    EXPECT_EQ(ended, step.ended) << step.atUs - t0;
  }

  // A reading keeps the motion live; the limit counts from the latest.
  g_nowUs = t0 + 6000000;
  states.note_motion(2, at(10));
  g_nowUs = t0 + 6400000;
  states.note_motion(2, at(410));
  g_nowUs = t0 + 6800000;
  EXPECT_EQ(states.end_silent_motion(), t0 + 6900000);
  EXPECT_TRUE(states.state(2).motionLive);
}

TEST_F(PlayerStatesTest, ReadingTimesFollowThePhonesClockAndKeepRising) {
  const int64_t t0 = g_nowUs.load();
  struct Step {
    const char* what;
    int64_t arrivalUs;  // after t0
    double pageMs;
    int64_t stampUs;    // after t0
  };
  const Step steps[] = {
      {"the first reading counts as arriving now", 0, 1000, 0},
      {"the next as the phone spaced it, whatever the network did", 30000, 1016, 16000},
      {"two readings in one burst keep the phone's gap", 30100, 1032, 32000},
      {"a late one", 90000, 1048, 48000},
      {"a clock more than a second off the arrivals is anchored afresh", 2000000, 1064, 2000000},
      {"and followed from there", 2016000, 1080, 2016000},
      {"a page clock that went back (a reload) too", 2100000, 3, 2100000},
      {"never the same time twice", 2100000, 3, 2100001},
  };
  for (const Step& step : steps) {
    g_nowUs = t0 + step.arrivalUs;
    states.note_motion(4, at(step.pageMs));
    EXPECT_EQ(states.state(4).motionStampUs - t0, step.stampUs) << step.what;
    EXPECT_EQ(states.state(4).motionArrivalUs - t0, step.arrivalUs) << step.what;
  }
  // After an end, a new run is anchored anew.
  states.end_motion(4);
  const int64_t ended = states.state(4).motionStampUs;
  g_nowUs = t0 + 3000000;
  states.note_motion(4, at(5000));
  EXPECT_EQ(states.state(4).motionStampUs, t0 + 3000000);
  EXPECT_GT(states.state(4).motionStampUs, ended);
}

TEST_F(PlayerStatesTest, PlayersComeAndGoAtRest) {
  const BtnMsgRecord press[] = {record(6, 1), record(1, -50)};
  states.set_player_present(2, true);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].change, PlayerChange::presence);
  EXPECT_TRUE(heard[0].state.present);
  states.set_player_present(2, true);
  EXPECT_EQ(heard.size(), 1u) << "no change";

  states.note_pad_fields(2, press, 2);
  states.note_motion(2, at(1));
  const int64_t stamp = states.state(2).motionStampUs;
  heard.clear();
  states.set_player_present(2, false);
  ASSERT_EQ(heard.size(), 1u);
  const PlayerState gone = heard[0].state;
  EXPECT_FALSE(gone.present);
  EXPECT_EQ(gone.fields[6], 0);
  EXPECT_EQ(gone.fields[1], 0);
  EXPECT_EQ(gone.fields[PAD_FIELD_HAT], 4);
  EXPECT_FALSE(gone.motionLive);
  EXPECT_FALSE(gone.motionSeen);
  EXPECT_GT(gone.motionStampUs, stamp);

  // Player 1 is the pad made at start: it stays, only its motion ends.
  states.note_pad_fields(1, press, 2);
  states.note_motion(1, at(1));
  heard.clear();
  states.set_player_present(1, false);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].change, PlayerChange::motion_end);
  EXPECT_TRUE(heard[0].state.present);
  EXPECT_EQ(heard[0].state.fields[6], 1);
  states.set_player_present(0, true);
  states.set_player_present(5, true);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(PlayerStatesTest, ListenersHearTheCurrentStateFirstAndNothingOnceRemoved) {
  const BtnMsgRecord press[] = {record(7, 1)};
  states.note_pad_fields(1, press, 1);
  std::vector<std::pair<int, PlayerChange>> second;
  const int id = states.add_listener(
      [&](int player, const PlayerState& state, PlayerChange change) {
        second.emplace_back(player, change);
        if (player == 1 && change == PlayerChange::current) {
          EXPECT_EQ(state.fields[7], 1);
        }
      },
      true);
  ASSERT_EQ(second.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(second[i].first, i + 1);
    EXPECT_EQ(second[i].second, PlayerChange::current);
  }
  states.note_motion(2, at(1));
  EXPECT_EQ(second.size(), 5u);
  states.remove_listener(id);
  states.note_motion(2, at(2));
  EXPECT_EQ(second.size(), 5u);
  states.remove_listener(listener);
  heard.clear();
  states.note_motion(2, at(3));
  EXPECT_TRUE(heard.empty());
}

TEST(PlayerStatesThreads, ChangesFromManyThreadsAreToldOneAtATimeInOrder) {
  PlayerStates states;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int64_t> stamps[PLAYER_COUNT];
  int padChanges = 0;
  states.add_listener([&](int player, const PlayerState& state, PlayerChange change) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (change == PlayerChange::motion) stamps[player - 1].push_back(state.motionStampUs);
    if (change == PlayerChange::pad) ++padChanges;
    inside.fetch_sub(1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const BtnMsgRecord flip[] = {record(6 + t, int8_t(i & 1))};
        states.note_pad_fields(1, flip, 1);
        states.note_motion(1 + t % 2, at(i));
        if (i % 50 == 49) states.end_motion(1 + t % 2);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(padChanges, 4 * 199) << "every flip but the first (0 on a field at 0) changes its field";
  for (const auto& list : stamps)
    for (size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i], list[i - 1]);
}

}  // namespace
