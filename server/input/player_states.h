// What each of the four players is doing, for those who report it elsewhere
// (the DSU server): the pad's fields as last posted to the library, whether
// the player is there, and the latest motion reading of its page.
//
// Thread-safe: pads are posted from the phones' connection threads, the
// datagram thread and the web endpoint's thread. Listeners hear every change
// in the order it happened: they are called under the store's lock, so a
// listener must not call back into the store.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "motion_message.h"
#include "vexon_entries.h"

constexpr int PLAYER_COUNT = 4;
// Throttle, X, Y, Z, Zr, hat, JOY_B_1..JOY_B_12: the library's field indexes.
constexpr int PAD_FIELD_COUNT = 18;
constexpr int PAD_FIELD_HAT = 5;
constexpr int8_t PAD_HAT_CENTRED = 4;
constexpr int DEFAULT_MOTION_SILENCE_MS = 500;

struct PlayerState {
  // Player 1 always is (the pad made at start, which phones drive too).
  bool present = false;
  // As posted: 0 at rest, the hat 4 (centred).
  int8_t fields[PAD_FIELD_COUNT] = {0, 0, 0, 0, 0, PAD_HAT_CENTRED};
  // Readings are coming; false before the first and after end_motion.
  bool motionLive = false;
  // A reading has come since the player joined (else the motion is unknown).
  bool motionSeen = false;
  // The latest reading; its rotation is zero once the motion ended.
  MotionReading motion;
  // When the latest reading arrived, on the store's clock (µs).
  int64_t motionArrivalUs = 0;
  // The reading's time for a client (µs, on the store's clock): the page's
  // event time moved onto this clock, so that the gaps between readings are
  // the phone's own and not the network's; strictly rising per player.
  int64_t motionStampUs = 0;
};

enum class PlayerChange {
  pad,         // a field's value changed
  motion,      // a reading came
  motion_end,  // the motion stopped: rotation zero
  presence,    // the player came or went (a player who goes is put at rest)
  current,     // told to a listener as it is added: the state as it is
};

// `player` is 1..4.
using PlayerListener = std::function<void(int player, const PlayerState& state, PlayerChange change)>;

class PlayerStates {
 public:
  // Monotonic microseconds.
  using Clock = int64_t (*)();
  explicit PlayerStates(Clock nowUs = nullptr);

  // After records went to the library for `pad` (1..4): the fields they set
  // (indexes 0..17; others are passed over). Listeners hear of it when a
  // value changed.
  void note_pad_fields(int pad, const BtnMsgRecord* records, int count);
  // A reading of `player`'s page (1..4): the motion is live.
  void note_motion(int player, const MotionReading& reading);
  // `player`'s motion stopped (switched off, page hidden or gone): rotation
  // zero at once, and listeners hear of it. Nothing when it was not live.
  void end_motion(int player);
  // Player 2..4's page came or went; a player who goes is put at rest and
  // its motion ended. Player 1 stays present: only its motion ends.
  void set_player_present(int player, bool present);

  PlayerState state(int player) const;

  // A player whose motion is live and who sent no reading for this long
  // gets end_motion (end_silent_motion, run by a MotionSilenceWatch).
  void set_motion_silence_ms(int ms);
  int motion_silence_ms() const;
  // Ends the motion of every player silent for the limit by now; returns
  // when the next live player falls silent (store's clock, µs), or -1 when
  // no motion is live.
  int64_t end_silent_motion();

  // `listener` is told each change from now on; with `tellCurrent`, first
  // each player's state as it is (PlayerChange::current), with no change
  // slipping in between. Returns an id for remove_listener.
  int add_listener(PlayerListener listener, bool tellCurrent = false);
  // Once this returns, the listener is not running and is never called again.
  void remove_listener(int id);

  int64_t now() const;

 private:
  void tell(int player, PlayerChange change);  // under lock_
  bool end_motion_locked(int player, int64_t now);

  // How a player's page clock maps onto the store's.
  struct PageClock {
    int64_t offsetUs = 0;  // store time minus page time
    int64_t lastUs = 0;    // the page time of the latest reading
  };

  const Clock clock_;
  mutable std::mutex lock_;
  PlayerState players_[PLAYER_COUNT];
  PageClock pageClocks_[PLAYER_COUNT];
  int silenceMs_ = DEFAULT_MOTION_SILENCE_MS;
  std::vector<std::pair<int, PlayerListener>> listeners_;
  int nextListenerId_ = 1;
};

// The process's store, for the front ends and the page's handlers.
PlayerStates& player_states();
