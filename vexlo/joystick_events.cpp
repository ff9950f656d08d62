/*
 * Decodes a report into a joystick position and turns the difference between two positions into
 * evdev events. Both steps walk the axes and buttons by the same indexes as the code tables, so
 * table order must match report order.
 */
#include "joystick_events.h"

#include <linux/input-event-codes.h>

namespace vexlo {

const uint16_t kJoystickAxisCodes[kJoystickAxes] = {ABS_THROTTLE, ABS_X, ABS_Y, ABS_Z, ABS_RZ};
const uint16_t kJoystickButtonCodes[kJoystickButtons] = {
    BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP,   BTN_TOP2,  BTN_PINKIE,
    BTN_BASE,    BTN_BASE2, BTN_BASE3,  BTN_BASE4, BTN_BASE5, BTN_BASE6,
};

JoystickPosition PositionOfReport(const ControllerReport& report) {
  JoystickPosition position;
  // Axes start at byte 1 and are signed: 0xFF becomes -1.
  for (size_t k = 0; k < kJoystickAxes; ++k) position.axes[k] = static_cast<int8_t>(report[1 + k]);
  switch (report[6] & 0x0F) {
    case 0: position.hatY = -1; break;
    case 1: position.hatX = 1; break;
    case 2: position.hatY = 1; break;
    case 3: position.hatX = -1; break;
    default: break;
  }
  // JOY_B_1..JOY_B_12 are bits 4..15 of report bytes 6 and 7.
  const unsigned buttonBits = (report[6] >> 4) | (static_cast<unsigned>(report[7]) << 4);
  // With bytes 6 and 7 at 0x14 and 0x80, buttonBits is 0x801: the first and last buttons are down
  // and the hat is centred.
  for (size_t k = 0; k < kJoystickButtons; ++k) position.buttons[k] = (buttonBits >> k) & 1;
  return position;
}

size_t JoystickEventsBetween(const JoystickPosition& from, const JoystickPosition& to, JoystickEvent* out) {
  size_t n = 0;
  for (size_t k = 0; k < kJoystickAxes; ++k) {
    if (from.axes[k] != to.axes[k]) out[n++] = JoystickEvent{EV_ABS, kJoystickAxisCodes[k], to.axes[k]};
  }
  if (from.hatX != to.hatX) out[n++] = JoystickEvent{EV_ABS, ABS_HAT0X, to.hatX};
  if (from.hatY != to.hatY) out[n++] = JoystickEvent{EV_ABS, ABS_HAT0Y, to.hatY};
  for (size_t k = 0; k < kJoystickButtons; ++k) {
    if (from.buttons[k] != to.buttons[k]) out[n++] = JoystickEvent{EV_KEY, kJoystickButtonCodes[k], to.buttons[k]};
  }
  // One changed button thus returns 2: its key event and the SYN_REPORT.
  if (n > 0) out[n++] = JoystickEvent{EV_SYN, SYN_REPORT, 0};
  return n;
}

}  // namespace vexlo
