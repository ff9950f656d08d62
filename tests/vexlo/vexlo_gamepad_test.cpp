// The gamepad personality without a kernel: which xpad events each report
// brings, the scaling of the sticks, and what a game's rumble effects make
// the player feel.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>

#include "joystick_event_text.h"
#include "gamepad_events.h"
#include "rumble_effects.h"

using namespace vexlo;
using namespace vexlo_test;

namespace {

// Both reports become gamepad positions first, and the events come from comparing those positions,
// so a report byte without a gamepad counterpart drops out here. Equal positions give an empty
// string, without even the closing SYN_REPORT.
std::string Events(const ControllerReport& from, const ControllerReport& to) {
  JoystickEvent events[kMaxGamepadEvents];
  const size_t n = GamepadEventsBetween(GamepadPositionOfReport(from), GamepadPositionOfReport(to), events);
  return EventText(events, n);
}

TEST(GamepadEvents, XpadCodesInXpadOrder) {
  // SDL's mapping for 045e:028e counts on exactly these, in this order.
  const uint16_t buttons[] = {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR,
                              BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
  // The bound is the library's constant, so the list above has to hold at least kGamepadButtons
  // entries; a new button needs its code added there too.
  for (size_t k = 0; k < kGamepadButtons; ++k) EXPECT_EQ(kGamepadButtonCodes[k], buttons[k]) << k;
  // The kernel header makes BTN_X an alias of north and BTN_Y one of west, although X is the left
  // button on an Xbox pad. Choosing codes by compass position would swap the two.
  EXPECT_EQ(BTN_X, BTN_NORTH);
  EXPECT_EQ(BTN_Y, BTN_WEST);
  const uint16_t sticks[] = {ABS_X, ABS_Y, ABS_RX, ABS_RY};
  for (size_t k = 0; k < kGamepadSticks; ++k) EXPECT_EQ(kGamepadStickCodes[k], sticks[k]) << k;
}

TEST(GamepadEvents, StickScaleReachesBothEndsAndKeepsTheCentre) {
  struct Case {
    int8_t value;
    int32_t stick;
  };
  // Negative values scale by 256 and positive ones by 32767/127, cut to a whole number: -64 gives
  // -16384, and 100 gives 25800 from 25800.8. One factor for both sides would miss an end, since
  // 127 * 256 is just 32512.
  const Case cases[] = {{-128, -32768}, {-64, -16384}, {-1, -256}, {0, 0}, {1, 258}, {100, 25800}, {127, 32767}};
  // An int8_t would print as a character, hence the int in the message.
  for (const Case& c : cases) EXPECT_EQ(ScaleToStick(c.value), c.stick) << int(c.value);
}

TEST(GamepadEvents, EachFieldMovesItsControl) {
  // The low half of byte 6 is the hat: 0 to 3 are up, right, down and left, and 4 is centred. Its
  // high half holds B1 to B4, and byte 7 holds B5 to B12. An all-zero report would push the D-pad
  // up, so rest needs the 4.
  const ControllerReport rest = Report({0, 0, 0, 0, 0, 0, 4, 0});
  struct Case {
    const char* name;
    ControllerReport to;
    std::string events;
  };
  // Stick bytes are signed, so 0x80 is -128. B1 is 0x14 because the centred hat stays in the low
  // half. B7 and B8 are single bits in the report but drive trigger axes, so they jump straight to
  // 255.
  const Case cases[] = {
      {"throttle: no counterpart", Report({0, 0x7F, 0, 0, 0, 0, 4, 0}), ""},
      {"X 100: left stick x", Report({0, 0, 100, 0, 0, 0, 4, 0}), Ev(EV_ABS, ABS_X, 25800) + " " + kSyn},
      {"Y -128: left stick y", Report({0, 0, 0, 0x80, 0, 0, 4, 0}), Ev(EV_ABS, ABS_Y, -32768) + " " + kSyn},
      {"Z 127: right stick x", Report({0, 0, 0, 0, 0x7F, 0, 4, 0}), Ev(EV_ABS, ABS_RX, 32767) + " " + kSyn},
      {"Zr 5: right stick y", Report({0, 0, 0, 0, 0, 5, 4, 0}), Ev(EV_ABS, ABS_RY, 1290) + " " + kSyn},
      {"hat up: D-pad up", Report({0, 0, 0, 0, 0, 0, 0, 0}), Ev(EV_ABS, ABS_HAT0Y, -1) + " " + kSyn},
      {"hat right: D-pad right", Report({0, 0, 0, 0, 0, 0, 1, 0}), Ev(EV_ABS, ABS_HAT0X, 1) + " " + kSyn},
      {"hat down", Report({0, 0, 0, 0, 0, 0, 2, 0}), Ev(EV_ABS, ABS_HAT0Y, 1) + " " + kSyn},
      {"hat left", Report({0, 0, 0, 0, 0, 0, 3, 0}), Ev(EV_ABS, ABS_HAT0X, -1) + " " + kSyn},
      {"B1: A", Report({0, 0, 0, 0, 0, 0, 0x14, 0}), Ev(EV_KEY, BTN_A, 1) + " " + kSyn},
      {"B2: B", Report({0, 0, 0, 0, 0, 0, 0x24, 0}), Ev(EV_KEY, BTN_B, 1) + " " + kSyn},
      {"B3: X", Report({0, 0, 0, 0, 0, 0, 0x44, 0}), Ev(EV_KEY, BTN_X, 1) + " " + kSyn},
      {"B4: Y", Report({0, 0, 0, 0, 0, 0, 0x84, 0}), Ev(EV_KEY, BTN_Y, 1) + " " + kSyn},
      {"B5: LB", Report({0, 0, 0, 0, 0, 0, 4, 0x01}), Ev(EV_KEY, BTN_TL, 1) + " " + kSyn},
      {"B6: RB", Report({0, 0, 0, 0, 0, 0, 4, 0x02}), Ev(EV_KEY, BTN_TR, 1) + " " + kSyn},
      {"B7: LT full", Report({0, 0, 0, 0, 0, 0, 4, 0x04}), Ev(EV_ABS, ABS_Z, 255) + " " + kSyn},
      {"B8: RT full", Report({0, 0, 0, 0, 0, 0, 4, 0x08}), Ev(EV_ABS, ABS_RZ, 255) + " " + kSyn},
      {"B9: Back", Report({0, 0, 0, 0, 0, 0, 4, 0x10}), Ev(EV_KEY, BTN_SELECT, 1) + " " + kSyn},
      {"B10: Start", Report({0, 0, 0, 0, 0, 0, 4, 0x20}), Ev(EV_KEY, BTN_START, 1) + " " + kSyn},
      {"B11: left stick click", Report({0, 0, 0, 0, 0, 0, 4, 0x40}), Ev(EV_KEY, BTN_THUMBL, 1) + " " + kSyn},
      {"B12: right stick click", Report({0, 0, 0, 0, 0, 0, 4, 0x80}), Ev(EV_KEY, BTN_THUMBR, 1) + " " + kSyn},
  };
  for (const Case& c : cases) EXPECT_EQ(Events(rest, c.to), c.events) << c.name;
  // And back: a released trigger is 0 again.
  EXPECT_EQ(Events(Report({0, 0, 0, 0, 0, 0, 4, 0x0C}), rest),
            Ev(EV_ABS, ABS_Z, 0) + " " + Ev(EV_ABS, ABS_RZ, 0) + " " + kSyn);
}

struct Step {
  enum Kind { Upload, Erase, Play } kind;
  int id;
  int a = 0, b = 0, c = 0;  // Upload: strong, weak, length; Play: count
  std::string felt;         // what the player is told, "" for nothing
};

// An empty string means no news, which differs from "0 0 0", the news that the rumble has stopped.
// A step expecting nothing therefore fails if a needless stop is reported.
std::string Felt(const RumbleNews& news) {
  if (!news.changed) return "";
  return std::to_string(news.strong) + " " + std::to_string(news.weak) + " " + std::to_string(news.ms);
}

TEST(RumbleEffects, WhatTheGamesRequestsMakeThePlayerFeel) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Steps build on the ones before them in the same case. An upload to the playing slot is felt at
  // once (4 5 6 replaces 1 2 3), while uploading, stopping or erasing slot 1 leaves the rumble of
  // slot 0 alone.
  const Case cases[] = {
      {"an upload alone is felt only when played",
       {{Step::Upload, 0, 49152, 16384, 65535, ""}, {Step::Play, 0, 1, 0, 0, "49152 16384 65535"}}},
      {"a stop", {{Step::Upload, 3, 100, 200, 300, ""}, {Step::Play, 3, 1, 0, 0, "100 200 300"},
                  {Step::Play, 3, 0, 0, 0, "0 0 0"}}},
      {"SDL's end: the playing effect uploaded again with nothing in it",
       {{Step::Upload, 0, 49152, 16384, 65535, ""}, {Step::Play, 0, 1, 0, 0, "49152 16384 65535"},
        {Step::Upload, 0, 0, 0, 65535, "0 0 0"}}},
      {"a change while playing", {{Step::Upload, 0, 1, 2, 3, ""}, {Step::Play, 0, 1, 0, 0, "1 2 3"},
                                  {Step::Upload, 0, 4, 5, 6, "4 5 6"}}},
      {"an erase of the playing effect stops it",
       {{Step::Upload, 1, 1, 2, 3, ""}, {Step::Play, 1, 1, 0, 0, "1 2 3"}, {Step::Erase, 1, 0, 0, 0, "0 0 0"}}},
      {"other effects' changes are not felt",
       {{Step::Upload, 0, 1, 2, 3, ""}, {Step::Upload, 1, 7, 8, 9, ""}, {Step::Play, 0, 1, 0, 0, "1 2 3"},
        {Step::Upload, 1, 4, 5, 6, ""}, {Step::Play, 1, 0, 0, 0, ""}, {Step::Erase, 1, 0, 0, 0, ""}}},
      {"playing an effect never uploaded, or out of range", {{Step::Play, 2, 1, 0, 0, ""}, {Step::Play, 99, 1, 0, 0, ""}}},
  };
  for (const Case& c : cases) {
    RumbleEffects effects;
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const Step& s = c.steps[k];
      // Made anew for each step, so a change reported by an earlier step cannot pass for news from
      // this one.
      RumbleNews news;
      switch (s.kind) {
        case Step::Upload:
          EXPECT_TRUE(effects.Upload(s.id, static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b),
                                     static_cast<uint16_t>(s.c), news));
          break;
        case Step::Erase: effects.Erase(s.id, news); break;
        case Step::Play: effects.Play(s.id, s.a, news); break;
      }
      EXPECT_EQ(Felt(news), s.felt) << c.name << ", step " << k;
    }
  }
  RumbleEffects effects;
  RumbleNews news;
  // Valid slots run from 0 to kRumbleEffectSlots - 1; these are the ids just outside either end.
  // Upload refuses them through its result, whereas Play with a bad id simply brings no news.
  EXPECT_FALSE(effects.Upload(kRumbleEffectSlots, 1, 1, 1, news));
  EXPECT_FALSE(effects.Upload(-1, 1, 1, 1, news));
}

}  // namespace
