/*
 * Turns a controller report into a gamepad position, and the difference between two positions into
 * evdev events. GamepadPositionOfReport reuses the joystick's decoding and only moves and rescales
 * its fields, so the report layout is not read here. GamepadEventsBetween then writes just the
 * controls that changed, which means `from` must be the position last sent.
 */
#include "gamepad_events.h"

#include <linux/input-event-codes.h>

namespace vexlo {

const uint16_t kGamepadButtonCodes[kGamepadButtons] = {
    BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR,
};
const uint16_t kGamepadStickCodes[kGamepadSticks] = {ABS_X, ABS_Y, ABS_RX, ABS_RY};

namespace {

// Which gamepad button each of JOY_B_1..JOY_B_12 presses; -1: a trigger.
constexpr int kButtonOfField[12] = {0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 9, 10};
constexpr int kLeftTriggerField = 6;   // JOY_B_7
constexpr int kRightTriggerField = 7;  // JOY_B_8

}  // namespace

// Each sign has its own divisor because the two halves differ in length: -128 gives -32768, -1
// gives -256, 64 gives 16512 and 127 gives 32767.
int32_t ScaleToStick(int8_t value) {
  if (value < 0) return static_cast<int32_t>(value) * -kGamepadStickMin / 128;
  return static_cast<int32_t>(value) * kGamepadStickMax / 127;
}

GamepadPosition GamepadPositionOfReport(const ControllerReport& report) {
  // The joystick's reading of the report, fields moved onto the pad's controls.
  const JoystickPosition joystick = PositionOfReport(report);
  GamepadPosition pad;
  // Axis 0 has no stick, so the sticks start at axis 1.
  for (size_t k = 0; k < kGamepadSticks; ++k) pad.sticks[k] = ScaleToStick(static_cast<int8_t>(joystick.axes[1 + k]));
  pad.hatX = joystick.hatX;
  pad.hatY = joystick.hatY;
  for (size_t field = 0; field < kJoystickButtons; ++field) {
    // Button 8, BTN_MODE, is the target of no field and therefore stays released.
    if (kButtonOfField[field] >= 0) pad.buttons[kButtonOfField[field]] = joystick.buttons[field];
  }
  pad.leftTrigger = joystick.buttons[kLeftTriggerField] ? kGamepadTriggerMax : 0;
  pad.rightTrigger = joystick.buttons[kRightTriggerField] ? kGamepadTriggerMax : 0;
  return pad;
}

size_t GamepadEventsBetween(const GamepadPosition& from, const GamepadPosition& to, JoystickEvent* out) {
  size_t n = 0;
  for (size_t k = 0; k < kGamepadSticks; ++k) {
    if (from.sticks[k] != to.sticks[k]) out[n++] = JoystickEvent{EV_ABS, kGamepadStickCodes[k], to.sticks[k]};
  }
  if (from.leftTrigger != to.leftTrigger) out[n++] = JoystickEvent{EV_ABS, ABS_Z, to.leftTrigger};
  if (from.rightTrigger != to.rightTrigger) out[n++] = JoystickEvent{EV_ABS, ABS_RZ, to.rightTrigger};
  if (from.hatX != to.hatX) out[n++] = JoystickEvent{EV_ABS, ABS_HAT0X, to.hatX};
  if (from.hatY != to.hatY) out[n++] = JoystickEvent{EV_ABS, ABS_HAT0Y, to.hatY};
  for (size_t k = 0; k < kGamepadButtons; ++k) {
    if (from.buttons[k] != to.buttons[k]) out[n++] = JoystickEvent{EV_KEY, kGamepadButtonCodes[k], to.buttons[k]};
  }
  // An unchanged position must not produce a lone SYN_REPORT.
  if (n > 0) out[n++] = JoystickEvent{EV_SYN, SYN_REPORT, 0};
  return n;
}

}  // namespace vexlo
