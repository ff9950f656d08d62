// The gamepad personality of the uinput pad: to games a wired Xbox 360 pad
// (bus USB, 045e:028e, version 0x0110, xpad's buttons, axes and ranges, and
// FF_RUMBLE), named as ours. Its rumble goes to the library's rumble callback.
#ifndef VEXLO_UINPUT_GAMEPAD_H
#define VEXLO_UINPUT_GAMEPAD_H

#include <memory>
#include <string>

#include "hid_backend.h"

namespace vexlo {

constexpr char kUinputGamepadName[] = "Tavix Virtual Gamepad";
constexpr uint16_t kGamepadVendorId = 0x045e;
constexpr uint16_t kGamepadProductId = 0x028e;
constexpr uint16_t kGamepadVersion = 0x0110;

// Creates gamepad `pad` (1..4; from 2 on its number is in its name) on the
// uinput node `uinputPath`; destroyed with the returned object. Null when
// that cannot be done (the log says why).
std::unique_ptr<HidDevice> OpenUinputGamepad(const std::string& uinputPath, int32_t pad);

}  // namespace vexlo

#endif  // VEXLO_UINPUT_GAMEPAD_H
