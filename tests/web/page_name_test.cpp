#include <gtest/gtest.h>

#include <string>

#include "page_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The narrow texts are GBK on Linux and the ANSI code page on Windows (which
// is GBK on a Chinese system); the cases with Chinese need GBK.
bool narrow_is_gbk() {
#ifdef _WIN32
  return ::GetACP() == 936;
#else
  return true;
#endif
}

// Expected texts are written as literals of this GBK-compiled file.
TEST(PageName, BecomesTheNarrowText) {
  struct Case {
    std::string utf8;
    std::string narrow;
  } cases[] = {
      {"Pixel 8", "Pixel 8"},
      {"a\tb\nc\x7f" "d", "abcd"},                  // control characters dropped
      {"a\xC2\x85" "b", "ab"},                       // a C1 control character too
      {"x\xF0\x9F\x8E\xAEy", "x?y"},               // a character the code page lacks
      {"x\xC3(y", "x?(y"},                        // broken UTF-8
      {"\xED\xA0\x80z", "???z"},                  // an encoded surrogate is no character
      {"\xC0\xAFz", "??z"},                       // an overlong '/'
      {"", "网页"},
      {"   ", "网页"},
      {"\n\t", "网页"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_name_to_narrow(c.utf8), c.narrow) << c.utf8;
}

TEST(PageName, ChineseBecomesGbk) {
  if (!narrow_is_gbk()) GTEST_SKIP() << "the ANSI code page here is not GBK";
  EXPECT_EQ(page_name_to_narrow("\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84\xE6\x89\x8B\xE6\x9C\xBA"), "张三的手机");
}

TEST(PageName, FitsTheNameFieldWithoutHalfACharacter) {
  EXPECT_EQ(page_name_to_narrow(std::string(100, 'a')), std::string(63, 'a'));
  if (!narrow_is_gbk()) GTEST_SKIP() << "the ANSI code page here is not GBK";
  // 40 two-byte characters: 31 fit in 63 bytes, never half of the 32nd.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "\xE4\xB8\xAD";  // U+4E2D
  const std::string narrow = page_name_to_narrow(many);
  EXPECT_EQ(narrow.size(), 62u);
  std::string expected;
  for (int i = 0; i < 31; ++i) expected += "中";
  EXPECT_EQ(narrow, expected);
}

// "name NEWNAME" while connected: the name as a connecting page's is made,
// an empty, blank or broken one ignored, any other text no rename at all.
TEST(PageName, RenameMessage) {
  struct Case {
    std::string text;
    bool rename;
    std::string narrow;  // empty: ignored
  } cases[] = {
      {"name Alice", true, "Alice"},
      {"name  Bob ", true, " Bob "},                  // the rest of the message, blanks and all
      {"name a\tb", true, "ab"},                      // control characters dropped
      {"name x\xF0\x9F\x8E\xAEy", true, "x?y"},       // a character the code page lacks
      {"name " + std::string(100, 'a'), true, std::string(63, 'a')},
      {"name ", true, ""},
      {"name", true, ""},
      {"name    ", true, ""},
      {"name \t\n\x7f", true, ""},
      {"name x\xC3(y", true, ""},                     // broken UTF-8
      {"name \xED\xA0\x80", true, ""},               // an encoded surrogate
      {"names Alice", false, ""},
      {"Name Alice", false, ""},
      {"nam", false, ""},
      {" name Alice", false, ""},
      {"", false, ""},
      {"pointer button 1 down", false, ""},
  };
  for (const Case& c : cases) {
    std::string narrow = "unchanged";
    EXPECT_EQ(parse_page_rename(c.text, &narrow), c.rename) << c.text;
    if (c.rename) {
      EXPECT_EQ(narrow, c.narrow) << c.text;
    }
  }
}

TEST(PageName, ChineseRenameBecomesGbk) {
  if (!narrow_is_gbk()) GTEST_SKIP() << "the ANSI code page here is not GBK";
  std::string narrow;
  ASSERT_TRUE(parse_page_rename("name \xE5\xBC\xA0\xE4\xB8\x89", &narrow));
  EXPECT_EQ(narrow, "张三");
}

}  // namespace
