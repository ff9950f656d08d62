// Paces one sender's key messages without holding up the thread that reads
// them. A tap (press and release in one message) needs its key seen held for
// a moment before the release; a control connection's thread simply waits,
// but the web endpoint serves every page on one thread, where that wait
// would stall every other player's pad, pongs and Live frames. A paced
// sender's tap presses at once and leaves its release to a timer of the
// caller's loop; the sender's later key messages wait behind it, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "input_source.h"
#include "wire.h"

// Runs `due` on the caller's loop `delay` from now. One at a time: the pacer
// asks again only after the last has run.
using KeyTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> due)>;

// Key messages a paced sender may have waiting; more are a flood, dropped
// with one log line (at one tap per pause, this is twenty seconds of typing).
constexpr size_t MAX_WAITING_KEY_MESSAGES = 1000;

// Used on one thread: the one that reads the sender's messages and runs
// its timer.
class KeyPacer {
 public:
  KeyPacer(InputSource source, KeyTimer timer);
  KeyPacer(const KeyPacer&) = delete;
  KeyPacer& operator=(const KeyPacer&) = delete;

  // A key message of this sender: acted on now, or after the tap before it.
  void submit(const KeyMessagePayload& message);
  // The sender has ended: a waiting release and the waiting messages go out
  // now, without pauses, so nothing it typed is lost and nothing stays down.
  void flush();
  // A tap's release is owed.
  bool waiting() const { return waiting_; }

 private:
  void run(const KeyMessagePayload& message);
  void on_due(uint64_t generation);

  InputSource source_;
  KeyTimer timer_;
  std::deque<KeyMessagePayload> queue_;
  KeyMessagePayload tapped_{};  // the tap whose release is owed
  bool waiting_ = false;
  bool flood_logged_ = false;
  // A timer that runs after a flush finds its tap already let go.
  uint64_t generation_ = 0;
};

// While in scope, key messages handled on this thread go through `pacer`.
class KeyPacerScope {
 public:
  explicit KeyPacerScope(KeyPacer& pacer);
  ~KeyPacerScope();
  KeyPacerScope(const KeyPacerScope&) = delete;
  KeyPacerScope& operator=(const KeyPacerScope&) = delete;

 private:
  KeyPacer* previous_;
};

// The pacer in scope on this thread; null for senders that may wait.
KeyPacer* current_key_pacer();
