// A page's account of what its pad messages hold: which fields count as held,
// that the throttle never does, the records that put them back at rest, and
// when the page counts as silent.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "pad_hold.h"

namespace {

using Clock = PadHold::Clock;
using Pairs = std::vector<std::pair<int32_t, int8_t>>;

std::vector<BtnMsgRecord> records_of(const Pairs& pairs) {
  std::vector<BtnMsgRecord> records;
  for (const auto& [index, value] : pairs) {
    BtnMsgRecord record{};
    record.index = index;
    record.value = value;
    records.push_back(record);
  }
  return records;
}

Pairs pairs_of(const PadRestRecords& rest) {
  Pairs pairs;
  for (int32_t k = 0; k < rest.count; ++k) pairs.emplace_back(rest.records[k].index, rest.records[k].value);
  return pairs;
}

TEST(PadHold, WhatIsHeldAndHowItRests) {
  struct Case {
    const char* name;
    std::vector<Pairs> messages;  // one message's records each, in order
    Pairs rest;                   // the rest records of what is left held
  } cases[] = {
      {"nothing sent", {}, {}},
      {"a button down", {{{6, 1}}}, {{6, 0}}},
      {"a button down, then up", {{{6, 1}}, {{6, 0}}}, {}},
      {"the last button", {{{17, 1}}}, {{17, 0}}},
      {"a stick's two axes in one message", {{{1, -90}, {2, 40}}}, {{1, 0}, {2, 0}}},
      {"one axis back to centre", {{{1, -90}, {2, 40}}, {{1, 0}}}, {{2, 0}}},
      {"Zr rests at 0 like the other axes", {{{4, 5}}}, {{4, 0}}},
      {"the hat pressed up", {{{5, 0}}}, {{5, 4}}},
      {"the hat centred holds nothing", {{{5, 2}}, {{5, 4}}}, {}},
      {"the throttle is never held", {{{0, 100}}}, {}},
      {"the throttle beside a button", {{{0, -50}, {7, 1}}}, {{7, 0}}},
      {"JOY_VIB and beyond ignored", {{{18, 1}, {19, 1}}}, {}},
      {"negative and huge indexes ignored", {{{-1, 1}, {511, 1}}}, {}},
      {"every field at once, in index order", {{{17, 1}, {3, 9}}, {{5, 1}, {1, 1}}}, {{1, 0}, {3, 0}, {5, 4}, {17, 0}}},
      {"the same field twice: the last value counts", {{{6, 1}, {6, 0}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadHold hold;
    for (const Pairs& message : c.messages) {
      const auto records = records_of(message);
      hold.note(records.data(), static_cast<int32_t>(records.size()));
    }
    EXPECT_EQ(hold.holding(), !c.rest.empty());
    EXPECT_EQ(pairs_of(hold.rest_records()), c.rest);
  }
}

TEST(PadHold, LettingGoLeavesNothingHeldUntilTheNextMessage) {
  PadHold hold;
  const auto press = records_of({{6, 1}, {1, 50}});
  hold.note(press.data(), 2);
  hold.let_go();
  EXPECT_FALSE(hold.holding());
  EXPECT_EQ(hold.rest_records().count, 0);
  const auto again = records_of({{6, 1}});
  hold.note(again.data(), 1);
  EXPECT_EQ(pairs_of(hold.rest_records()), (Pairs{{6, 0}}));
}

// Silence counts from the last pad message of any kind, and only while
// something is held.
TEST(PadHold, SilentOnlyWhileHoldingAndUnheard) {
  const auto t0 = Clock::now();
  const std::chrono::milliseconds limit(2000);
  PadHold hold;
  EXPECT_FALSE(hold.silent(t0 + std::chrono::hours(1), limit)) << "nothing held";

  const auto press = records_of({{6, 1}});
  hold.note(press.data(), 1, t0);
  EXPECT_EQ(hold.last_heard(), t0);
  EXPECT_FALSE(hold.silent(t0 + limit - std::chrono::milliseconds(1), limit));
  EXPECT_TRUE(hold.silent(t0 + limit, limit));

  // A message with no pair of its own (both absent) is still the page talking.
  hold.note(nullptr, 0, t0 + std::chrono::milliseconds(1500));
  EXPECT_TRUE(hold.holding());
  EXPECT_FALSE(hold.silent(t0 + limit, limit));
  EXPECT_TRUE(hold.silent(t0 + std::chrono::milliseconds(3500), limit));
}

}  // namespace
