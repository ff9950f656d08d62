// What the library's additions set for every pad: the personality of the
// uinput pads it makes, and where games' rumble goes.
#ifndef VEXLO_PAD_SETTINGS_H
#define VEXLO_PAD_SETTINGS_H

#include <cstdint>

#include "vexlo_api.h"

namespace vexlo {

// VEXON_PAD_GAMEPAD until Vexon_SetPadKind says otherwise.
int32_t ChosenPadKind();
void ChoosePadKind(int32_t kind);

void SetRumbleCallback(VexonRumbleFn callback, void* context);
// Hands a rumble of pad `pad` to the callback, if one is set.
void ReportRumble(int32_t pad, int32_t strong, int32_t weak, int32_t ms);

}  // namespace vexlo

#endif  // VEXLO_PAD_SETTINGS_H
