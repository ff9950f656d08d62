// The uinput joystick's events: which evdev events each report brings, given
// the position the one before left.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>

#include "joystick_event_text.h"
#include "joystick_events.h"

using namespace vexlo;
using namespace vexlo_test;

namespace {

// Turns pairs of raw eight-byte reports into positions and checks the list of evdev events that
// leads from the first to the second. Events() does the conversion and renders the result as text,
// so the table can compare whole event lists, order included. The remaining tests check the size
// of the event buffer at its limit and the order of the button codes.
std::string Events(const ControllerReport& from, const ControllerReport& to) {
  JoystickEvent events[kMaxJoystickEvents];
  const size_t n = JoystickEventsBetween(PositionOfReport(from), PositionOfReport(to), events);
  return EventText(events, n);
}

// A change of any number of fields ends in a single SYN_REPORT, while equal positions give no
// event at all, not even the SYN.
TEST(JoystickEvents, EachChangedFieldThenOneSynReport) {
  const ControllerReport rest = Report({0, 0, 0, 0, 0, 0, 4, 0});
  struct Case {
    const char* name;
    ControllerReport from, to;
    std::string events;
  };
  // Byte 6 holds the hat in its low four bits and buttons 1 to 4 in its high four. In the last row
  // 0x21 is therefore hat 1 (right) plus button 2, and 0x40 in byte 7 is button 11.
  const Case cases[] = {
      {"equal report", rest, rest, ""},
      {"hat 4 to 9: both centred", rest, Report({0, 0, 0, 0, 0, 0, 9, 0}), ""},
      {"throttle", rest, Report({0, 0x7F, 0, 0, 0, 0, 4, 0}), Ev(EV_ABS, ABS_THROTTLE, 127) + " " + kSyn},
      {"X at -128", rest, Report({0, 0, 0x80, 0, 0, 0, 4, 0}), Ev(EV_ABS, ABS_X, -128) + " " + kSyn},
      {"Y at -1", rest, Report({0, 0, 0, 0xFF, 0, 0, 4, 0}), Ev(EV_ABS, ABS_Y, -1) + " " + kSyn},
      {"Z", rest, Report({0, 0, 0, 0, 0x10, 0, 4, 0}), Ev(EV_ABS, ABS_Z, 16) + " " + kSyn},
      {"Zr", rest, Report({0, 0, 0, 0, 0, 5, 4, 0}), Ev(EV_ABS, ABS_RZ, 5) + " " + kSyn},
      {"hat up", rest, Report({0, 0, 0, 0, 0, 0, 0, 0}), Ev(EV_ABS, ABS_HAT0Y, -1) + " " + kSyn},
      {"hat right", rest, Report({0, 0, 0, 0, 0, 0, 1, 0}), Ev(EV_ABS, ABS_HAT0X, 1) + " " + kSyn},
      {"hat down", rest, Report({0, 0, 0, 0, 0, 0, 2, 0}), Ev(EV_ABS, ABS_HAT0Y, 1) + " " + kSyn},
      {"hat left", rest, Report({0, 0, 0, 0, 0, 0, 3, 0}), Ev(EV_ABS, ABS_HAT0X, -1) + " " + kSyn},
      {"hat up to right", Report({0, 0, 0, 0, 0, 0, 0, 0}), Report({0, 0, 0, 0, 0, 0, 1, 0}),
       Ev(EV_ABS, ABS_HAT0X, 1) + " " + Ev(EV_ABS, ABS_HAT0Y, 0) + " " + kSyn},
      {"hat left to 15", Report({0, 0, 0, 0, 0, 0, 3, 0}), Report({0, 0, 0, 0, 0, 0, 15, 0}),
       Ev(EV_ABS, ABS_HAT0X, 0) + " " + kSyn},
      {"JOY_B_1", rest, Report({0, 0, 0, 0, 0, 0, 0x14, 0}), Ev(EV_KEY, BTN_TRIGGER, 1) + " " + kSyn},
      {"JOY_B_4", rest, Report({0, 0, 0, 0, 0, 0, 0x84, 0}), Ev(EV_KEY, BTN_TOP, 1) + " " + kSyn},
      {"JOY_B_5", rest, Report({0, 0, 0, 0, 0, 0, 4, 0x01}), Ev(EV_KEY, BTN_TOP2, 1) + " " + kSyn},
      {"JOY_B_12", rest, Report({0, 0, 0, 0, 0, 0, 4, 0x80}), Ev(EV_KEY, BTN_BASE6, 1) + " " + kSyn},
      {"JOY_B_12 released", Report({0, 0, 0, 0, 0, 0, 4, 0x80}), rest, Ev(EV_KEY, BTN_BASE6, 0) + " " + kSyn},
      {"report id byte ignored", rest, Report({0xAA, 0, 0, 0, 0, 0, 4, 0}), ""},
      {"several at once", rest, Report({0, 0, 100, 0, 0, 0, 0x21, 0x40}),
       Ev(EV_ABS, ABS_X, 100) + " " + Ev(EV_ABS, ABS_HAT0X, 1) + " " + Ev(EV_KEY, BTN_THUMB, 1) + " " +
           Ev(EV_KEY, BTN_BASE5, 1) + " " + kSyn},
  };
  // Events are compared as text, so a failure prints the whole list and the trace names the row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Events(c.from, c.to), c.events);
  }
}

TEST(JoystickEvents, EverythingAtOnceFitsTheBuffer) {
  const ControllerReport all = Report({0, 1, 2, 3, 4, 5, 0xF0, 0xFF});
  JoystickEvent events[kMaxJoystickEvents];
  JoystickPosition moved = PositionOfReport(all);
  // A hat value moves one axis at a time, so both hat axes are set by hand to reach the largest
  // possible change.
  moved.hatX = 1;
  moved.hatY = 1;
  // Five axes, two hat axes, twelve buttons and the closing SYN_REPORT make 20 events, which must
  // fill the buffer exactly.
  EXPECT_EQ(JoystickEventsBetween(JoystickPosition{}, moved, events), kMaxJoystickEvents);
  EXPECT_EQ(events[kMaxJoystickEvents - 1].type, EV_SYN);
}

TEST(JoystickEvents, ButtonsAreTwelveInOrderFromTrigger) {
  // The kernel numbers these codes consecutively, so k = 11 must give BTN_BASE6.
  for (size_t k = 0; k < kJoystickButtons; ++k) EXPECT_EQ(kJoystickButtonCodes[k], BTN_TRIGGER + k);
}

}  // namespace
