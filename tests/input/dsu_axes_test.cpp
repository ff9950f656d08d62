// The phone's motion in a DualShock 4's frame as DSU clients read it (the
// table README's "Motion for emulators" shows), and the pad's fields as the
// pad's buttons and sticks.
#include <gtest/gtest.h>

#include <cstring>

#include "dsu_axes.h"
#include "dsu_pad_report.h"

namespace {

constexpr double g = STANDARD_GRAVITY;

MotionReading reading(double ax, double ay, double az, double rx = 0, double ry = 0, double rz = 0) {
  MotionReading r;
  r.accel[0] = ax;
  r.accel[1] = ay;
  r.accel[2] = az;
  r.rotation[0] = rx;
  r.rotation[1] = ry;
  r.rotation[2] = rz;
  return r;
}

// A phone at rest reads +1 g along the axis that points up. What a DualShock 4
// in the same pose sends (accel in g): Dolphin's "Accel Up" is -y, "Accel
// Left" +x, "Accel Forward" +z.
TEST(DsuAxes, PoseAtRestReadsAsThePadInThatPose) {
  struct Case {
    const char* pose;
    MotionReading page;
    float accel[3];
  };
  const Case cases[] = {
      {"flat on a table, screen (the pad's top face) up", reading(0, 0, g), {0, -1, 0}},
      {"flat, screen down", reading(0, 0, -g), {0, 1, 0}},
      {"standing on its near edge, screen toward the player (front edge up)", reading(0, g, 0), {0, 0, 1}},
      {"standing on its far edge (front edge down)", reading(0, -g, 0), {0, 0, -1}},
      {"on its left side (right side up)", reading(g, 0, 0), {-1, 0, 0}},
      {"on its right side (left side up)", reading(-g, 0, 0), {1, 0, 0}},
      {"tilted 30 degrees, front edge up", reading(0, g * 0.5, g * 0.8660254), {0, -0.8660254f, 0.5f}},
      {"held flat, pushed to the right at 0.5 g", reading(0.5 * g, 0, g), {-0.5f, -1, 0}},
  };
  for (const Case& c : cases) {
    const DsuMotion motion = dsu_motion_of(c.page);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(motion.accel[i], c.accel[i], 1e-6) << c.pose << ", axis " << i;
      EXPECT_EQ(motion.gyro[i], 0.0f) << c.pose;
    }
  }
}

// Positive rotation about each page axis (counter-clockwise seen from the
// axis's tip) is one gyro field of the pad: Dolphin's "Gyro Pitch Up" is
// +pitch, "Gyro Yaw Right" +yaw, "Gyro Roll Right" +roll.
TEST(DsuAxes, RotationAboutEachAxisIsOneGyroField) {
  struct Case {
    const char* turn;
    MotionReading page;
    float gyro[3];  // pitch, yaw, roll
  };
  const Case cases[] = {
      {"+x: the far edge rises (pitch up)", reading(0, 0, g, 90, 0, 0), {90, 0, 0}},
      {"-x: the far edge dips (pitch down)", reading(0, 0, g, -45, 0, 0), {-45, 0, 0}},
      {"+y: the right side goes down (roll right)", reading(0, 0, g, 0, 90, 0), {0, 0, 90}},
      {"-y: the left side goes down (roll left)", reading(0, 0, g, 0, -30, 0), {0, 0, -30}},
      {"+z: turns left, seen from above (yaw left)", reading(0, 0, g, 0, 0, 90), {0, -90, 0}},
      {"-z: turns right (yaw right)", reading(0, 0, g, 0, 0, -120), {0, 120, 0}},
      {"all three", reading(0, 0, g, 10, 20, 30), {10, -30, 20}},
  };
  for (const Case& c : cases) {
    const DsuMotion motion = dsu_motion_of(c.page);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(motion.gyro[i], c.gyro[i]) << c.turn << ", field " << i;
    EXPECT_NEAR(motion.accel[1], -1, 1e-6) << c.turn;
  }
}

TEST(DsuAxes, RestIsAFlatStillPad) {
  const DsuMotion rest = dsu_motion_at_rest();
  const float accel[3] = {0, -1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rest.accel[i], accel[i], 1e-6);
    EXPECT_EQ(rest.gyro[i], 0.0f);
  }
}

PlayerState at_rest() {
  PlayerState state;
  state.present = true;
  return state;
}

PlayerState with_field(int index, int8_t value) {
  PlayerState state = at_rest();
  state.fields[index] = value;
  return state;
}

TEST(DsuPadReport, AtRestNothingIsPressedAndSticksAreCentred) {
  const DsuPadReport report = dsu_pad_report_of(at_rest());
  EXPECT_TRUE(report.connected);
  EXPECT_EQ(report.buttons1, 0);
  EXPECT_EQ(report.buttons2, 0);
  EXPECT_EQ(report.home, 0);
  EXPECT_EQ(report.touchButton, 0);
  EXPECT_EQ(report.leftX, 128);
  EXPECT_EQ(report.leftY, 128);
  EXPECT_EQ(report.rightX, 128);
  EXPECT_EQ(report.rightY, 128);
  for (int i = 0; i < DSU_ANALOG_COUNT; ++i) EXPECT_EQ(report.analog[i], 0) << i;
  PlayerState absent;
  EXPECT_FALSE(dsu_pad_report_of(absent).connected);
}

TEST(DsuPadReport, EachGamepadButtonIsItsDualShockButton) {
  struct Case {
    const char* button;
    int field;
    uint8_t buttons1, buttons2;
    int analog;  // -1: none
  };
  const Case cases[] = {
      {"A", 6, 0, DSU_CROSS, DSU_ANALOG_CROSS},
      {"B", 7, 0, DSU_CIRCLE, DSU_ANALOG_CIRCLE},
      {"X", 8, 0, DSU_SQUARE, DSU_ANALOG_SQUARE},
      {"Y", 9, 0, DSU_TRIANGLE, DSU_ANALOG_TRIANGLE},
      {"LB", 10, 0, DSU_L1, DSU_ANALOG_L1},
      {"RB", 11, 0, DSU_R1, DSU_ANALOG_R1},
      {"LT", 12, 0, DSU_L2, DSU_ANALOG_L2},
      {"RT", 13, 0, DSU_R2, DSU_ANALOG_R2},
      {"Back", 14, DSU_SHARE, 0, -1},
      {"Start", 15, DSU_OPTIONS, 0, -1},
      {"LS", 16, DSU_L3, 0, -1},
      {"RS", 17, DSU_R3, 0, -1},
  };
  for (const Case& c : cases) {
    const DsuPadReport report = dsu_pad_report_of(with_field(c.field, 1));
    EXPECT_EQ(report.buttons1, c.buttons1) << c.button;
    EXPECT_EQ(report.buttons2, c.buttons2) << c.button;
    for (int i = 0; i < DSU_ANALOG_COUNT; ++i) EXPECT_EQ(report.analog[i], i == c.analog ? 255 : 0) << c.button << " " << i;
    // The library reads a button's low bit only.
    EXPECT_EQ(dsu_pad_report_of(with_field(c.field, 2)).buttons1 | dsu_pad_report_of(with_field(c.field, 2)).buttons2, 0)
        << c.button;
    const DsuPadReport odd = dsu_pad_report_of(with_field(c.field, 3));
    EXPECT_EQ(odd.buttons1 | odd.buttons2, c.buttons1 | c.buttons2) << c.button;
  }
  // The bits as the protocol places them (byte 36 and 37, bit 7 first).
  EXPECT_EQ(DSU_DPAD_LEFT | DSU_DPAD_DOWN | DSU_DPAD_RIGHT | DSU_DPAD_UP, 0xF0);
  EXPECT_EQ(DSU_OPTIONS, 0x08);
  EXPECT_EQ(DSU_R3, 0x04);
  EXPECT_EQ(DSU_L3, 0x02);
  EXPECT_EQ(DSU_SHARE, 0x01);
  EXPECT_EQ(DSU_SQUARE, 0x80);
  EXPECT_EQ(DSU_CROSS, 0x40);
  EXPECT_EQ(DSU_CIRCLE, 0x20);
  EXPECT_EQ(DSU_TRIANGLE, 0x10);
  EXPECT_EQ(DSU_R1, 0x08);
  EXPECT_EQ(DSU_L1, 0x04);
  EXPECT_EQ(DSU_R2, 0x02);
  EXPECT_EQ(DSU_L2, 0x01);
}

TEST(DsuPadReport, HatIsTheDpad) {
  struct Case {
    int8_t hat;
    uint8_t bit;
    int analog;
  };
  const Case cases[] = {
      {0, DSU_DPAD_UP, DSU_ANALOG_DPAD_UP},
      {1, DSU_DPAD_RIGHT, DSU_ANALOG_DPAD_RIGHT},
      {2, DSU_DPAD_DOWN, DSU_ANALOG_DPAD_DOWN},
      {3, DSU_DPAD_LEFT, DSU_ANALOG_DPAD_LEFT},
      {4, 0, -1},
      {8, 0, -1},
      {15, 0, -1},
      {-1, 0, -1},
      // The library keeps the low four bits: 16 is up to the game.
      {16, DSU_DPAD_UP, DSU_ANALOG_DPAD_UP},
  };
  for (const Case& c : cases) {
    const DsuPadReport report = dsu_pad_report_of(with_field(PAD_FIELD_HAT, c.hat));
    EXPECT_EQ(report.buttons1, c.bit) << int(c.hat);
    EXPECT_EQ(report.buttons2, 0) << int(c.hat);
    for (int i = 0; i < DSU_ANALOG_COUNT; ++i)
      EXPECT_EQ(report.analog[i], i == c.analog ? 255 : 0) << int(c.hat) << " " << i;
  }
}

TEST(DsuPadReport, SticksGrowRightwardAndUpward) {
  struct Case {
    int8_t value;
    uint8_t x, y;
  };
  const Case cases[] = {
      {-128, 0, 255}, {-127, 1, 255}, {-64, 64, 192}, {-1, 127, 129}, {0, 128, 128},
      {1, 129, 127},  {64, 192, 63},  {126, 254, 1},  {127, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dsu_stick_x(c.value), c.x) << int(c.value);
    EXPECT_EQ(dsu_stick_y(c.value), c.y) << int(c.value);
  }
  // X/Y the left stick, Z/Zr the right; Y and Zr down positive on the pad.
  PlayerState state = at_rest();
  state.fields[1] = 100;   // X: right
  state.fields[2] = -100;  // Y: up
  state.fields[3] = -50;   // Z: left
  state.fields[4] = 50;    // Zr: down
  state.fields[0] = 77;    // the throttle: no place on the pad
  const DsuPadReport report = dsu_pad_report_of(state);
  EXPECT_EQ(report.leftX, 228);
  EXPECT_EQ(report.leftY, 228);
  EXPECT_EQ(report.rightX, 78);
  EXPECT_EQ(report.rightY, 78);
  EXPECT_EQ(report.buttons1 | report.buttons2, 0);
}

TEST(DsuPadReport, MotionIsThePagesOnceSeenElseAFlatPad) {
  PlayerState state = at_rest();
  DsuPadReport report = dsu_pad_report_of(state);
  EXPECT_NEAR(report.accel[1], -1, 1e-6) << "before any reading";
  EXPECT_EQ(report.gyro[0], 0);

  state.motionSeen = true;
  state.motionLive = true;
  state.motion = reading(0, g, 0, 5, 6, 7);
  state.motionStampUs = 123456789;
  report = dsu_pad_report_of(state);
  EXPECT_NEAR(report.accel[2], 1, 1e-6);
  EXPECT_FLOAT_EQ(report.gyro[0], 5);
  EXPECT_FLOAT_EQ(report.gyro[1], -7);
  EXPECT_FLOAT_EQ(report.gyro[2], 6);
  EXPECT_EQ(report.motionTimestampUs, 123456789u);
}

}  // namespace
