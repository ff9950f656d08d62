// The thread that ends silent players' motion: it ends it once the limit has
// passed since the last reading (not before), wakes from an idle wait for a
// player's first reading, and stops at once whatever it waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "motion_silence_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

MotionReading turning() {
  MotionReading r;
  r.accel[2] = 9.8;
  r.rotation[2] = 45;
  return r;
}

// Records when each player's motion ended, and lets a test wait for it.
struct Ends {
  std::mutex lock;
  std::condition_variable changed;
  Clock::time_point at[PLAYER_COUNT + 1];
  int count = 0;
  double rotationAtEnd = -1;

  void heard(int player, const PlayerState& state, PlayerChange change) {
    if (change != PlayerChange::motion_end) return;
    std::lock_guard<std::mutex> g(lock);
    at[player] = Clock::now();
    rotationAtEnd = state.motion.rotation[2];
    ++count;
    changed.notify_all();
  }
  bool wait_for_count(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, limit, [&] { return count >= n; });
  }
};

TEST(MotionSilenceWatch, EndsTheMotionOnceTheLimitPassedSinceTheLastReading) {
  PlayerStates states;
  states.set_motion_silence_ms(40);
  Ends ends;
  states.add_listener([&](int player, const PlayerState& state, PlayerChange change) { ends.heard(player, state, change); });
  MotionSilenceWatch watch(states);
  watch.start();
  // Started idle: the first reading must wake it.
  const Clock::time_point sent = Clock::now();
  states.note_motion(3, turning());
  ASSERT_TRUE(ends.wait_for_count(1));
  EXPECT_GE(ends.at[3] - sent, std::chrono::milliseconds(40));
  EXPECT_EQ(ends.rotationAtEnd, 0);
  EXPECT_FALSE(states.state(3).motionLive);

  // Idle again, and woken again by the next player's first reading.
  const Clock::time_point second = Clock::now();
  states.note_motion(1, turning());
  ASSERT_TRUE(ends.wait_for_count(2));
  EXPECT_GE(ends.at[1] - second, std::chrono::milliseconds(40));
  watch.stop();
}

TEST(MotionSilenceWatch, StopsAtOnceWhileWaitingForADeadlineOrForNothing) {
  for (bool live : {false, true}) {
    PlayerStates states;
    states.set_motion_silence_ms(60 * 60 * 1000);
    MotionSilenceWatch watch(states);
    watch.start();
    if (live) states.note_motion(2, turning());
    const Clock::time_point before = Clock::now();
    watch.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5)) << live;
    EXPECT_EQ(states.state(2).motionLive, live) << "nothing ended by a stopped watch";
    watch.stop();
  }
}

TEST(MotionSilenceWatch, RestartsAfterAStop) {
  PlayerStates states;
  states.set_motion_silence_ms(20);
  Ends ends;
  states.add_listener([&](int player, const PlayerState& state, PlayerChange change) { ends.heard(player, state, change); });
  MotionSilenceWatch watch(states);
  watch.start();
  watch.stop();
  watch.start();
  states.note_motion(4, turning());
  EXPECT_TRUE(ends.wait_for_count(1));
}

}  // namespace
