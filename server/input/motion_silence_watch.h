// Ends the motion of players who fell silent. A page that stops sending
// readings without saying so (a phone locked, a Wi-Fi stall, a crash) must
// not leave a game turning: a thread of its own wakes when the next live
// player would fall silent (PlayerStates::end_silent_motion) and sleeps
// without a deadline while no motion is live.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "player_states.h"

class MotionSilenceWatch {
 public:
  explicit MotionSilenceWatch(PlayerStates& states);
  ~MotionSilenceWatch();  // stops
  MotionSilenceWatch(const MotionSilenceWatch&) = delete;
  MotionSilenceWatch& operator=(const MotionSilenceWatch&) = delete;

  // start and stop are called from one thread (the owner's).
  void start();
  // Joins the thread; no end_motion comes from it afterwards.
  void stop();

 private:
  void run();

  PlayerStates& states_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool running_ = false;  // under lock_
  bool idle_ = false;     // under lock_: waiting with no deadline
  bool poked_ = false;    // under lock_
  int listener_ = 0;
  std::thread thread_;
};
