/*
 * Keeps effects by slot and the id of the one playing; a call fills RumbleNews only when it
 * touches that one, else leaves it alone.
 */
#include "rumble_effects.h"

namespace vexlo {

void RumbleEffects::Tell(const Slot& slot, RumbleNews& news) {
  // Zero magnitudes drop the length too: 0, 0, 500 becomes 0, 0, 0.
  if (slot.strong == 0 && slot.weak == 0) {
    TellStopped(news);
    return;
  }
  news.changed = true;
  news.strong = slot.strong;
  news.weak = slot.weak;
  news.ms = slot.lengthMs;
}

void RumbleEffects::TellStopped(RumbleNews& news) {
  news.changed = true;
  news.strong = news.weak = news.ms = 0;
}

bool RumbleEffects::Upload(int id, uint16_t strong, uint16_t weak, uint16_t lengthMs, RumbleNews& news) {
  if (id < 0 || id >= kRumbleEffectSlots) return false;
  Slot& slot = slots_[id];
  slot.used = true;
  slot.strong = strong;
  slot.weak = weak;
  slot.lengthMs = lengthMs;
  // playing_ stays set even at zero magnitudes, so a later non-zero upload is felt without another
  // Play.
  if (playing_ == id) Tell(slot, news);
  return true;
}

void RumbleEffects::Erase(int id, RumbleNews& news) {
  if (id < 0 || id >= kRumbleEffectSlots) return;
  slots_[id] = Slot{};
  if (playing_ != id) return;
  playing_ = -1;
  TellStopped(news);
}

void RumbleEffects::Play(int id, int32_t count, RumbleNews& news) {
  if (id < 0 || id >= kRumbleEffectSlots || !slots_[id].used) return;
  if (count > 0) {
    playing_ = id;
    Tell(slots_[id], news);
  } else if (playing_ == id) {
    playing_ = -1;
    TellStopped(news);
  }
}

}  // namespace vexlo
