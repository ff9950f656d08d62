// The page's round-trip probe as text: which messages are pings, and the
// answer's exact form.
#include <gtest/gtest.h>

#include <string>

#include "page_ping.h"

namespace {

TEST(PagePing, OnlyAPlainThirtyTwoBitNumberIsAPing) {
  struct Case {
    const char* text;
    PagePing kind;
    uint32_t n;
  };
  const Case cases[] = {
      {"ping 0", PagePing::Ping, 0},
      {"ping 17", PagePing::Ping, 17},
      {"ping 4294967295", PagePing::Ping, 4294967295u},
      {"ping 007", PagePing::Ping, 7},
      {"ping", PagePing::Invalid, 0},
      {"ping ", PagePing::Invalid, 0},
      {"ping  5", PagePing::Invalid, 0},
      {"ping 5 ", PagePing::Invalid, 0},
      {"ping 5 6", PagePing::Invalid, 0},
      {"ping -1", PagePing::Invalid, 0},
      {"ping +1", PagePing::Invalid, 0},
      {"ping 4294967296", PagePing::Invalid, 0},
      {"ping 99999999999", PagePing::Invalid, 0},
      {"ping 0x10", PagePing::Invalid, 0},
      {"ping abc", PagePing::Invalid, 0},
      {"ping 1.5", PagePing::Invalid, 0},
      {"pingx 1", PagePing::NotPing, 0},
      {"pong 1", PagePing::NotPing, 0},
      {"live on 100", PagePing::NotPing, 0},
      {" ping 1", PagePing::NotPing, 0},
      {"", PagePing::NotPing, 0},
  };
  for (const Case& c : cases) {
    uint32_t n = 12345;
    EXPECT_EQ(parse_page_ping(c.text, &n), c.kind) << c.text;
    EXPECT_EQ(n, c.kind == PagePing::Ping ? c.n : 12345u) << c.text;
  }
  // A number followed by a NUL is no number either.
  uint32_t n = 0;
  EXPECT_EQ(parse_page_ping(std::string("ping 5\0", 7), &n), PagePing::Invalid);
}

TEST(PagePing, PongCarriesTheNumberAndThePcClock) {
  char out[PAGE_PONG_MAX];
  EXPECT_EQ(std::string(out, write_page_pong(out, 0, 0)), "pong 0 0");
  EXPECT_EQ(std::string(out, write_page_pong(out, 42, 123456)), "pong 42 123456");
  const size_t longest = write_page_pong(out, 4294967295u, 4294967295u);
  EXPECT_EQ(longest, PAGE_PONG_MAX);
  EXPECT_EQ(std::string(out, longest), "pong 4294967295 4294967295");
}

}  // namespace
