// What a front end's link-state sink receives: names from the network reach it
// with their control characters replaced, whatever they held on the wire.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link_state.h"

namespace {

std::vector<std::pair<int, std::string>>& received() {
  static std::vector<std::pair<int, std::string>> states;
  return states;
}

void record(int code, const char* text) { received().emplace_back(code, text ? text : "(null)"); }

class LinkState : public ::testing::Test {
 protected:
  void SetUp() override {
    received().clear();
    set_link_state_sink(record);
  }
  void TearDown() override { set_link_state_sink(nullptr); }
};

TEST_F(LinkState, NamesReachTheSinkWithTheirControlCharactersReplaced) {
  struct Case {
    std::string name;  // as the phone sent it
    std::string shown;
  } cases[] = {
      {"Pixel 8", "Pixel 8"},
      {"\x1b[2Jphone", "?[2Jphone"},                           // clear screen
      {"\x1b]0;owned\x07phone", "?]0;owned?phone"},           // window title
      {"a\tb\nc\rd\x7f" "e\x01" "f", "a?b?c?d?e?f"},
      {std::string("\x1b\x1b\x1b"), "???"},
      {"\xd5\xc5\xc8\xfd\xb5\xc4\xca\xd6\xbb\xfa", "\xd5\xc5\xc8\xfd\xb5\xc4\xca\xd6\xbb\xfa"},  // GBK 张三的手机
      {"\xe5\xbc\xa0\xe4\xb8\x89\x1b[0m", "\xe5\xbc\xa0\xe4\xb8\x89?[0m"},                    // UTF-8 张三
      {"\x81\x9b\x80", "\x81\x9b\x80"},  // a GBK character whose trail byte is 0x9B, and the euro sign
      {"\x9b\xff", "??"},                  // no GBK character: a lead byte without its trail, 0xFF
      {"", ""},
  };
  for (const Case& c : cases) {
    received().clear();
    EXPECT_EQ(notify_link_state(LINK_CONNECTED, c.name.c_str()), 0);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0], std::make_pair(LINK_CONNECTED, c.shown)) << c.name;
  }
}

TEST_F(LinkState, StatesWithoutTextStayWithoutText) {
  notify_link_state(LINK_RECEIVING, nullptr);
  notify_link_state(LINK_DISCONNECTED, nullptr);
  const std::vector<std::pair<int, std::string>> expected = {{LINK_RECEIVING, "(null)"},
                                                             {LINK_DISCONNECTED, "(null)"}};
  EXPECT_EQ(received(), expected);
}

}  // namespace
