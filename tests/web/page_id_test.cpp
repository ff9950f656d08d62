#include <gtest/gtest.h>

#include <string>

#include "page_id.h"

namespace {

// Only an id the page could have made counts; anything else is no id.
TEST(PageId, TakenFromTheSocketAddressOnlyWhenWellFormed) {
  const std::string made = "Q2hhcmxpZS1UYW5nby0x_-";  // 22 base64url characters, as the page makes
  struct Case {
    std::string target;
    std::string id;
  } cases[] = {
      {"/ws?t=abc&name=x&id=" + made, made},
      {"/ws?id=" + made + "&t=abc", made},
      {"/ws?t=abc&id=" + std::string(16, 'a'), std::string(16, 'a')},
      {"/ws?t=abc&id=" + std::string(64, 'Z'), std::string(64, 'Z')},
      {"/ws?t=abc&id=0123456789-_abcdefXYZ", "0123456789-_abcdefXYZ"},
      {"/ws?t=abc", ""},
      {"/ws", ""},
      {"/ws?t=abc&id=", ""},
      {"/ws?t=abc&id", ""},
      {"/ws?t=abc&id=" + std::string(15, 'a'), ""},       // too short
      {"/ws?t=abc&id=" + std::string(65, 'a'), ""},       // too long
      {"/ws?t=abc&id=" + made.substr(0, 20) + "+/", ""},   // base64, not base64url
      {"/ws?t=abc&id=" + made.substr(0, 20) + "%41A", ""}, // percent-encoded
      {"/ws?t=abc&id=" + made.substr(0, 20) + "==", ""},   // padding
      {"/ws?t=abc&id=" + made.substr(0, 20) + " a", ""},
      {"/ws?t=abc&id=" + made.substr(0, 20) + "\xC3\xA9", ""},
      {"/ws?t=abc&pageid=" + made, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(page_id_of(c.target), c.id) << c.target;
}

}  // namespace
