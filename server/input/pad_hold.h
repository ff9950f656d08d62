// What a page's pad messages leave held on its pad. A page that keeps its
// WebSocket open but stops talking (a phone locked, another app in front, a
// Wi-Fi that stalled) must not keep a game running: the page sends its held
// fields again twice a second, and when the PC hears no pad message of it for
// a while, what it held is put back at rest.
#pragma once

#include <chrono>
#include <cstdint>

#include "vexon_entries.h"

// A page silent this long with something held on its pad has it let go.
constexpr int PAD_HOLD_LIMIT_MS = 2000;

// The fields a page can hold: X, Y, Z, Zr, the hat and JOY_B_1..JOY_B_12
// (indexes 1..17). The throttle (0) is a slider that stays where it is left,
// a setting rather than something held.
constexpr int32_t PAD_FIRST_HOLDABLE_FIELD = 1;
constexpr int32_t PAD_LAST_HOLDABLE_FIELD = 17;
constexpr int PAD_HOLDABLE_FIELDS = PAD_LAST_HOLDABLE_FIELD - PAD_FIRST_HOLDABLE_FIELD + 1;

// The records that put some fields back where the page rests them.
struct PadRestRecords {
  BtnMsgRecord records[PAD_HOLDABLE_FIELDS];
  int32_t count = 0;
};

// One page's account of its pad; used on the thread that handles the
// page's messages.
class PadHold {
 public:
  using Clock = std::chrono::steady_clock;

  // The records one pad message posted (`count` of them, absent pairs left
  // out). Any pad message counts as hearing from the page; a field's last
  // value away from the page's rest (0; the hat 4, centred) holds it.
  // Indexes outside the holdable fields are ignored.
  void note(const BtnMsgRecord* records, int32_t count, Clock::time_point now = Clock::now());
  bool holding() const { return held_ != 0; }
  Clock::time_point last_heard() const { return last_heard_; }
  // Held, and no pad message for `limit`.
  bool silent(Clock::time_point now, std::chrono::milliseconds limit) const {
    return holding() && now - last_heard_ >= limit;
  }
  // The rest record of each held field, in index order.
  PadRestRecords rest_records() const;
  // Nothing held any more (its rest went out, or was not needed).
  void let_go() { held_ = 0; }

 private:
  uint32_t held_ = 0;  // bit i: field i held
  Clock::time_point last_heard_{};
};

// While in scope, pad messages handled on this thread are noted in `hold`.
class PadHoldScope {
 public:
  explicit PadHoldScope(PadHold& hold);
  ~PadHoldScope();
  PadHoldScope(const PadHoldScope&) = delete;
  PadHoldScope& operator=(const PadHoldScope&) = delete;

 private:
  PadHold* previous_;
};

// The account in scope on this thread; null for senders without one.
PadHold* current_pad_hold();
