// How the 8-byte report becomes evdev events on the uinput joystick: the
// joystick's position as evdev sees it, and the events that move it from one
// position to the next.
#ifndef VEXLO_JOYSTICK_EVENTS_H
#define VEXLO_JOYSTICK_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "controller_fields.h"

namespace vexlo {

constexpr size_t kJoystickAxes = 5;     // throttle, X, Y, Z, Zr
constexpr size_t kJoystickButtons = 12;  // JOY_B_1..JOY_B_12
// Every axis, both hat axes and every button, then SYN_REPORT.
constexpr size_t kMaxJoystickEvents = kJoystickAxes + 2 + kJoystickButtons + 1;

// ABS_THROTTLE, ABS_X, ABS_Y, ABS_Z, ABS_RZ, in report order.
extern const uint16_t kJoystickAxisCodes[kJoystickAxes];
// BTN_TRIGGER..BTN_BASE6 for JOY_B_1..JOY_B_12.
extern const uint16_t kJoystickButtonCodes[kJoystickButtons];
constexpr int32_t kJoystickAxisMin = -128;
constexpr int32_t kJoystickAxisMax = 127;

struct JoystickPosition {
  int32_t axes[kJoystickAxes] = {};
  int32_t hatX = 0;  // ABS_HAT0X: -1 left, 1 right
  int32_t hatY = 0;  // ABS_HAT0Y: -1 up, 1 down
  bool buttons[kJoystickButtons] = {};
};

struct JoystickEvent {
  uint16_t type;
  uint16_t code;
  int32_t value;
};

// The position a report describes. The hat's 0..3 are up, right, down and
// left; every other value (4 is "at rest") centres it.
JoystickPosition PositionOfReport(const ControllerReport& report);

// The events of every field whose value differs, axes first, then the hat,
// then the buttons, closed by one SYN_REPORT; none at all when nothing
// differs. `out` holds kMaxJoystickEvents; returns how many were written.
size_t JoystickEventsBetween(const JoystickPosition& from, const JoystickPosition& to, JoystickEvent* out);

}  // namespace vexlo

#endif  // VEXLO_JOYSTICK_EVENTS_H
