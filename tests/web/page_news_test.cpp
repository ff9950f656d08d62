#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "page_news.h"

namespace {

struct NewsCase {
  const char* name;
  std::vector<std::string> told;
  std::vector<std::string> waiting;
};

// A page that reads slowly must not make rumbles pile up, yet never loses a
// player or pad message, and the rumble it finally gets is the latest (a stop
// included).
const NewsCase kCases[] = {
    {"player and pad kept in order", {"player 2", "pad gamepad"}, {"player 2", "pad gamepad"}},
    {"one rumble waits", {"rumble 100 200 300"}, {"rumble 100 200 300"}},
    {"rumbles collapse to the latest",
     {"rumble 1 1 1", "rumble 2 2 2", "rumble 0 0 0"},
     {"rumble 0 0 0"}},
    {"news around a rumble kept",
     {"player 3", "rumble 5 5 5", "pad joystick", "rumble 6 6 6"},
     {"player 3", "rumble 6 6 6", "pad joystick"}},
    {"a word that only starts like rumble is news", {"rumbles 1", "rumble 1 2 3"}, {"rumbles 1", "rumble 1 2 3"}},
};

TEST(PageNews, WaitingMessages) {
  for (const NewsCase& c : kCases) {
    std::deque<std::string> waiting;
    for (const std::string& text : c.told) ASSERT_TRUE(queue_page_news(waiting, text)) << c.name;
    EXPECT_EQ(std::vector<std::string>(waiting.begin(), waiting.end()), c.waiting) << c.name;
  }
}

TEST(PageNews, AThousandRumblesWaitAsOne) {
  std::deque<std::string> waiting;
  for (int i = 0; i < 1000; ++i) queue_page_news(waiting, "rumble " + std::to_string(i) + " 0 10");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.front(), "rumble 999 0 10");
}

}  // namespace
