// How the 8-byte report becomes evdev events on the uinput gamepad: the
// codes, ranges and order of a wired Xbox 360 pad under the kernel's xpad
// driver, so that the mappings SDL, Steam and Wine hold for that pad apply.
#ifndef VEXLO_GAMEPAD_EVENTS_H
#define VEXLO_GAMEPAD_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "controller_fields.h"
#include "joystick_events.h"

namespace vexlo {

// xpad's buttons, in key-code order (SDL numbers them so): A, B, X, Y, LB,
// RB, Back, Start, Guide, left and right stick clicks. Guide has no field.
constexpr size_t kGamepadButtons = 11;
extern const uint16_t kGamepadButtonCodes[kGamepadButtons];
// Sticks ABS_X, ABS_Y, ABS_RX, ABS_RY; triggers ABS_Z, ABS_RZ.
constexpr size_t kGamepadSticks = 4;
extern const uint16_t kGamepadStickCodes[kGamepadSticks];
constexpr int32_t kGamepadStickMin = -32768;
constexpr int32_t kGamepadStickMax = 32767;
constexpr int32_t kGamepadTriggerMax = 255;
// What xpad gives its sticks besides the range.
constexpr int32_t kGamepadStickFuzz = 16;
constexpr int32_t kGamepadStickFlat = 128;
// Every stick, both triggers, both hat axes and every button, then SYN_REPORT.
constexpr size_t kMaxGamepadEvents = kGamepadSticks + 2 + 2 + kGamepadButtons + 1;

struct GamepadPosition {
  int32_t sticks[kGamepadSticks] = {};  // left x, left y, right x, right y
  int32_t leftTrigger = 0, rightTrigger = 0;
  int32_t hatX = 0, hatY = 0;
  bool buttons[kGamepadButtons] = {};
};

// -128..127 onto the stick's whole range: -128 the minimum, 127 the maximum,
// 0 the centre.
int32_t ScaleToStick(int8_t value);

// The gamepad's position for a report. X, Y, Z and Zr are the sticks, the
// hat is the D-pad, JOY_B_7 and JOY_B_8 are the triggers fully pressed or
// released; the throttle has no counterpart.
GamepadPosition GamepadPositionOfReport(const ControllerReport& report);

// The events of what differs (sticks, triggers, hat, buttons), closed by one
// SYN_REPORT; none when nothing differs. `out` holds kMaxGamepadEvents.
size_t GamepadEventsBetween(const GamepadPosition& from, const GamepadPosition& to, JoystickEvent* out);

}  // namespace vexlo

#endif  // VEXLO_GAMEPAD_EVENTS_H
