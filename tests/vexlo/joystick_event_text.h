// What the uinput pads' event tests share: a report from its bytes, and
// evdev events as text ("type:code=value ..."), so a case's expected events
// read as one string.
#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "joystick_events.h"

namespace vexlo_test {

inline vexlo::ControllerReport Report(std::initializer_list<uint8_t> bytes) {
  vexlo::ControllerReport report{};
  size_t k = 0;
  for (uint8_t b : bytes) report[k++] = b;
  return report;
}

inline std::string Ev(int type, int code, int value) {
  return std::to_string(type) + ':' + std::to_string(code) + '=' + std::to_string(value);
}

inline std::string EventText(const vexlo::JoystickEvent* events, size_t n) {
  std::string text;
  for (size_t k = 0; k < n; ++k) {
    if (!text.empty()) text += ' ';
    text += Ev(events[k].type, events[k].code, events[k].value);
  }
  return text;
}

inline const std::string kSyn = Ev(EV_SYN, SYN_REPORT, 0);

}  // namespace vexlo_test
