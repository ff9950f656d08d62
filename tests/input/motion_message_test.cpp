// The page's motion text, read strictly: exactly "motion" and seven finite
// numbers within their limits, single spaces, nothing else.
#include <gtest/gtest.h>

#include <string>

#include "motion_message.h"

namespace {

bool parse(const std::string& text, MotionReading* reading) {
  return parse_motion_message(text.data(), text.size(), reading);
}

TEST(MotionMessage, ReadsWellFormedMessages) {
  struct Case {
    const char* text;
    double values[7];
  };
  const Case cases[] = {
      {"motion 0 0 0 9.81 0 0 0", {0, 0, 0, 9.81, 0, 0, 0}},
      {"motion 1234.5678 -0.5 9.8 0.25 10 -20.75 300", {1234.5678, -0.5, 9.8, 0.25, 10, -20.75, 300}},
      // What String(number) gives for small and large values.
      {"motion 16.7 1e-7 -2.5e-9 1.5E+1 0 0 0", {16.7, 1e-7, -2.5e-9, 15, 0, 0, 0}},
      {"motion 9999999999999 200 -200 200 5000 -5000 5000", {9999999999999, 200, -200, 200, 5000, -5000, 5000}},
      {"motion -0 -0 0 0 0 0 0", {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MotionReading reading;
    ASSERT_TRUE(parse(c.text, &reading)) << c.text;
    EXPECT_DOUBLE_EQ(reading.timeMs, c.values[0]) << c.text;
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(reading.accel[i], c.values[1 + i]) << c.text << " a" << i;
      EXPECT_DOUBLE_EQ(reading.rotation[i], c.values[4 + i]) << c.text << " r" << i;
    }
  }
}

TEST(MotionMessage, RefusesEverythingElse) {
  const std::string good = "motion 1 0 0 9.8 0 0 0";
  const std::string tooLong = "motion 1 0 0 9.8 0 0 " + std::string(190, '0') + "1";
  const std::string cases[] = {
      "",
      "motion",
      "motion ",
      "motion 1 0 0 9.8 0 0",          // six numbers
      "motion 1 0 0 9.8 0 0 0 0",      // eight
      good + " ",                      // trailing space
      " " + good,                      // leading space
      "motion  1 0 0 9.8 0 0 0",       // double space
      "motion 1 0 0 9.8 0 0\t0",       // tab
      "motion 1 0 0 9.8 0 0 0\n",      // line end
      "Motion 1 0 0 9.8 0 0 0",
      "motions 1 0 0 9.8 0 0 0",
      "motion 1 0 0 9.8 0 0 0 extra",
      "pointer move 1 2",
      "motion NaN 0 0 9.8 0 0 0",
      "motion 1 nan 0 9.8 0 0 0",
      "motion 1 0 inf 9.8 0 0 0",
      "motion 1 0 0 -Infinity 0 0 0",
      "motion 1 0x10 0 9.8 0 0 0",     // hex
      "motion 1 0 0 9.8 0 0 0x0p0",
      "motion 1 +1 0 9.8 0 0 0",       // leading plus
      "motion 1 .5 0 9.8 0 0 0",       // no digit before the point
      "motion 1 5. 0 9.8 0 0 0",       // no digit after it
      "motion 1 01 0 9.8 0 0 0",       // leading zero
      "motion 1 1e 0 9.8 0 0 0",       // exponent without digits
      "motion 1 1e+ 0 9.8 0 0 0",
      "motion 1 - 0 9.8 0 0 0",
      "motion 1 1,5 0 9.8 0 0 0",      // a decimal comma
      "motion 1 1e400 0 9.8 0 0 0",    // overflows to infinity
      "motion -1 0 0 9.8 0 0 0",       // time before the page's origin
      "motion 1e13 0 0 9.8 0 0 0",     // at the time limit
      "motion 1 200.001 0 9.8 0 0 0",  // beyond 200 m/s²
      "motion 1 0 -201 9.8 0 0 0",
      "motion 1 0 0 9.8 5000.5 0 0",   // beyond 5000 deg/s
      "motion 1 0 0 9.8 0 -1e4 0",
      tooLong,
      std::string("motion 1 0 0 9.8 0 0 0\0", 24),  // a NUL inside
  };
  for (const std::string& text : cases) {
    MotionReading reading;
    reading.timeMs = 42;
    reading.accel[0] = 7;
    EXPECT_FALSE(parse(text, &reading)) << "'" << text << "'";
    EXPECT_EQ(reading.timeMs, 42) << "'" << text << "': left as it was";
    EXPECT_EQ(reading.accel[0], 7) << "'" << text << "': left as it was";
  }
  MotionReading reading;
  EXPECT_TRUE(parse(good, &reading)) << "the refusals above are each one fault away from this";
}

TEST(MotionMessage, RefusesTooLongBeforeReading) {
  // 201 bytes of a message that would otherwise be well formed.
  std::string padded = "motion 1.";
  padded += std::string(201 - 9 - 14, '0');
  padded += " 0 0 9.8 0 0 0";
  ASSERT_EQ(padded.size(), 201u);
  MotionReading reading;
  EXPECT_FALSE(parse(padded, &reading));
  padded.erase(9, 1);
  ASSERT_EQ(padded.size(), 200u);
  EXPECT_TRUE(parse(padded, &reading)) << "200 bytes are taken";
  EXPECT_DOUBLE_EQ(reading.timeMs, 1);
  EXPECT_FALSE(parse_motion_message(nullptr, 0, &reading));
}

}  // namespace
