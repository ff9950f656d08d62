// A gamepad's rumble effects as games upload, play and erase them, and what
// the pad's player is to feel: the magnitudes of the effect playing, or
// nothing. One rumble at a time, as a pad has one pair of motors: the effect
// played last is the one felt.
#ifndef VEXLO_RUMBLE_EFFECTS_H
#define VEXLO_RUMBLE_EFFECTS_H

#include <cstdint>

namespace vexlo {

// Effects a game may hold on the gamepad at once (ff_effects_max), as the
// kernel's memoryless force feedback of xpad offers.
constexpr int kRumbleEffectSlots = 16;

// What changed for the player; `changed` false: nothing to tell.
struct RumbleNews {
  bool changed = false;
  int32_t strong = 0, weak = 0;  // 0..65535
  int32_t ms = 0;                // the effect's length; 0 with both magnitudes 0: it stopped
};

class RumbleEffects {
 public:
  // A rumble uploaded into slot `id` (new, or changing one: SDL ends a
  // rumble by uploading the same effect again with both magnitudes 0, and
  // sends no stop). False for a slot outside the table.
  bool Upload(int id, uint16_t strong, uint16_t weak, uint16_t lengthMs, RumbleNews& news);
  // The game let go of slot `id` (or closed its handle).
  void Erase(int id, RumbleNews& news);
  // EV_FF for slot `id`: a count above 0 plays it, 0 stops it.
  void Play(int id, int32_t count, RumbleNews& news);

 private:
  struct Slot {
    bool used = false;
    uint16_t strong = 0, weak = 0, lengthMs = 0;
  };
  static void Tell(const Slot& slot, RumbleNews& news);
  static void TellStopped(RumbleNews& news);

  Slot slots_[kRumbleEffectSlots];
  int playing_ = -1;
};

}  // namespace vexlo

#endif  // VEXLO_RUMBLE_EFFECTS_H
