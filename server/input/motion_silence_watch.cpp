#include "motion_silence_watch.h"

#include <chrono>

MotionSilenceWatch::MotionSilenceWatch(PlayerStates& states) : states_(states) {}

MotionSilenceWatch::~MotionSilenceWatch() { stop(); }

void MotionSilenceWatch::start() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
  }
  // Added without lock_ held: the store calls listeners under its own lock,
  // and the listener takes lock_ (store, then watch; never the other way).
  // While the thread sleeps without a deadline, the first reading of a
  // player wakes it; a reading while it waits for a deadline needs no wake,
  // as every later deadline comes after the one it waits for.
  listener_ = states_.add_listener([this](int, const PlayerState&, PlayerChange change) {
    if (change != PlayerChange::motion) return;
    std::lock_guard<std::mutex> g(lock_);
    if (!idle_) return;
    poked_ = true;
    wake_.notify_one();
  });
  thread_ = std::thread([this] { run(); });
}

void MotionSilenceWatch::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return;
    running_ = false;
    wake_.notify_one();
  }
  thread_.join();
  states_.remove_listener(listener_);
}

void MotionSilenceWatch::run() {
  std::unique_lock<std::mutex> g(lock_);
  while (running_) {
    // Idle before the look, so that a reading that comes after it pokes.
    idle_ = true;
    poked_ = false;
    g.unlock();
    const int64_t next = states_.end_silent_motion();
    g.lock();
    if (next < 0) {
      wake_.wait(g, [this] { return poked_ || !running_; });
      continue;
    }
    idle_ = false;
    const int64_t waitUs = next - states_.now();
    if (waitUs > 0) wake_.wait_for(g, std::chrono::microseconds(waitUs), [this] { return !running_; });
  }
  idle_ = false;
}
