// The page's motion text: "motion MS AX AY AZ RX RY RZ", one per sensor
// event of the phone.
//   MS        the event's time on the page's clock, in ms (may have a fraction)
//   AX AY AZ  accelerationIncludingGravity, m/s²
//   RX RY RZ  rotation rate in deg/s about x, y and z (positive counter-
//             clockwise seen from the axis's tip)
// Every vector in the frame of the page as shown: x right, y up, z out of the
// screen toward the player. Numbers are written as JSON writes them (what
// JavaScript's String(number) gives): an optional minus, digits without a
// leading zero, an optional fraction and exponent; single spaces between.
#pragma once

#include <cstddef>

struct MotionReading {
  double timeMs = 0;
  double accel[3] = {0, 0, 0};     // m/s², page frame
  double rotation[3] = {0, 0, 0};  // deg/s about the page's x, y, z
};

// Longer texts are refused unread.
constexpr size_t MOTION_MESSAGE_MAX_BYTES = 200;
// What a phone can report and then some: 20 g, about 14 turns a second.
constexpr double MOTION_ACCEL_LIMIT = 200;
constexpr double MOTION_ROTATION_LIMIT = 5000;
// The page's clock counts from the page's load: 1e13 ms is 300 years.
constexpr double MOTION_TIME_LIMIT_MS = 1e13;

// True, with `reading` filled, when the `length` bytes at `text` are exactly
// such a message: "motion" and seven finite numbers within the limits
// (|a| <= 200, |r| <= 5000, 0 <= MS < 1e13), nothing before, between or after
// but single spaces. Anything else leaves `reading` as it was.
bool parse_motion_message(const char* text, size_t length, MotionReading* reading);
