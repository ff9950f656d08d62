#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web_token.h"

namespace {

TEST(WebToken, IsThirtyTwoHexCharactersAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = make_web_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(WebToken, MatchesOnlyTheWholeToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* given;
    bool matches;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"", false},                                   // missing
      {"0123456789abcdef0123456789abcdee", false},   // last character wrong
      {"1123456789abcdef0123456789abcdef", false},   // first character wrong
      {"0123456789abcdef0123456789abcde", false},    // a prefix
      {"0123456789abcdef0123456789abcdef0", false},  // longer
      {"0123456789ABCDEF0123456789ABCDEF", false},   // case matters
  };
  for (const Case& c : cases) EXPECT_EQ(web_token_matches(token, c.given), c.matches) << c.given;
  EXPECT_FALSE(web_token_matches("", ""));  // an endpoint without a token lets nobody in
}

TEST(WebToken, QueryValuesAndPaths) {
  struct Case {
    const char* target;
    const char* name;
    const char* value;
  } cases[] = {
      {"/?t=abc", "t", "abc"},
      {"/ws?t=abc&name=x%20y", "name", "x%20y"},
      {"/ws?name=x&t=abc", "t", "abc"},
      {"/ws?tt=abc", "t", ""},
      {"/ws?t", "t", ""},
      {"/ws", "t", ""},
      {"/?t=abc#frag", "t", "abc"},
      {"/?x=1&&t=2", "t", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.target, c.name), c.value) << c.target;
  EXPECT_EQ(target_path("/ws?t=1"), "/ws");
  EXPECT_EQ(target_path("/app.js"), "/app.js");
}

TEST(WebToken, PercentDecoding) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"},
      {"a+b", "a b"},
      {"%E5%BC%A0", "\xE5\xBC\xA0"},
      {"100%", "100%"},      // a lone '%' stays
      {"%4", "%4"},          // a short escape stays
      {"%zz1", "%zz1"},      // not hex
      {"%00x", std::string("\0x", 2)},
      // An escape that ends the text is decoded like any other.
      {"Bob%21", "Bob!"},
      {"%21", "!"},
      {"a%2b", "a+"},
      {"x%20", "x "},
      {"%21%21", "!!"},
      // A cut escape at the end stays as it is.
      {"%", "%"},
      {"Bob%", "Bob%"},
      {"Bob%2", "Bob%2"},
      {"Bob%%21", "Bob%!"},
      {"Bob%2%21", "Bob%2!"},
      {"Bob%2g", "Bob%2g"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(WebToken, PercentDecodingReadsNothingPastTheText) {
  // The name is a part of the request's target: what follows the text must
  // not complete an escape cut at its end.
  const std::string target = "Bob%21&x=1";
  struct Case {
    size_t length;
    std::string out;
  } cases[] = {
      {6, "Bob!"},
      {5, "Bob%2"},
      {4, "Bob%"},
      {7, "Bob!&"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(percent_decode(std::string_view(target).substr(0, c.length)), c.out) << c.length;
}

}  // namespace
