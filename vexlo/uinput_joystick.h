// The Linux fallback of the virtual joystick: when no hidraw interface fits,
// the library makes a joystick of its own through uinput, which games, SDL
// and Steam see like any USB joystick.
#ifndef VEXLO_UINPUT_JOYSTICK_H
#define VEXLO_UINPUT_JOYSTICK_H

#include <memory>
#include <string>

#include "hid_backend.h"

namespace vexlo {

constexpr char kUinputJoystickName[] = "Vexlo Virtual Joystick";
// The virtual joystick's USB identity (DirectInput's product GUID 0x000A0079).
constexpr uint16_t kJoystickVendorId = 0x0079;
constexpr uint16_t kJoystickProductId = 0x000A;

// Creates the joystick on the uinput node `uinputPath`; the device is
// destroyed with the returned object. Null when that cannot be done: the log
// says why, and when the node exists but may not be opened, the process's
// standard error says so too, with how to get access.
std::unique_ptr<HidDevice> OpenUinputJoystick(const std::string& uinputPath);

}  // namespace vexlo

#endif  // VEXLO_UINPUT_JOYSTICK_H
