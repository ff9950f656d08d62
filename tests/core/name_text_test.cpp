// Texts from the network as they may be shown: control characters replaced,
// in GBK and in UTF-8, and every character that is not one kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_printf.h"
#include "name_text.h"

namespace {

struct Case {
  std::string text;  // as it came from the network
  std::string gbk;   // shown, read as GBK
  std::string utf8;  // shown, read as UTF-8
};

TEST(ReplaceControlCharacters, Table) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"Pixel 8", "Pixel 8", "Pixel 8"},
      {"", "", ""},
      {"\x1b[2Jphone", "?[2Jphone", "?[2Jphone"},                         // ESC, CSI "clear screen"
      {"\x1b]0;pwned\x07Mom", "?]0;pwned?Mom", "?]0;pwned?Mom"},          // window title, BEL
      {"a\rb\nc\td\x7f" "e\x01" "f", "a?b?c?d?e?f", "a?b?c?d?e?f"},       // CR, LF, TAB, DEL, SOH
      {std::string("a\0b", 3), "a?b", "a?b"},                              // NUL inside
      {"\x1b\x1b\x1b", "???", "???"},
      // UTF-8 C1 controls (CSI U+009B, NEL U+0085, U+0080): a GBK double-byte
      // character each when read as GBK (and shown as one), controls in UTF-8.
      {"\xC2\x9B" "2K", "\xC2\x9B" "2K", "?2K"},
      {"x\xC2\x85\xC2\x80", "x\xC2\x85\xC2\x80", "x??"},
      {"\xC2\xA0\xC2\x9F", "\xC2\xA0\xC2\x9F", "\xC2\xA0?"},               // U+00A0 is no control
      // 张三的手机 in GBK: the trail bytes 0xC5, 0xFD... are kept whole.
      {"\xD5\xC5\xC8\xFD\xB5\xC4\xCA\xD6\xBB\xFA", "\xD5\xC5\xC8\xFD\xB5\xC4\xCA\xD6\xBB\xFA",
       fffd + fffd + fffd + fffd + fffd + fffd + fffd + "\xD6\xBB" + fffd},  // D6 BB: U+05BB
      // GBK characters whose trail byte lies in 0x40..0x7E or 0x80..0x9F
      // (丂 81 40, 亐 81 7E, 乗 81 81 ... 0x9B): never taken for ASCII or C1.
      {"\x81\x40\x81\x7E\x81\x9B\xFE\xFE", "\x81\x40\x81\x7E\x81\x9B\xFE\xFE",
       fffd + "@" + fffd + "~" + fffd + fffd + fffd + fffd},
      // 张三 in UTF-8, then an escape sequence.
      {"\xE5\xBC\xA0\xE4\xB8\x89\x1b[0m", "\xE5\xBC\xA0\xE4\xB8\x89?[0m", "\xE5\xBC\xA0\xE4\xB8\x89?[0m"},
      {"\xE6\x89\x8B\xE6\x9C\xBA", "\xE6\x89\x8B\xE6\x9C\xBA", "\xE6\x89\x8B\xE6\x9C\xBA"},  // 手机 in UTF-8
      // A lead byte whose trail is a control, missing, DEL or 0xFF: the lead is
      // no character and the control is still replaced.
      {"\xB5\x1b[2K", "??[2K", fffd + "?[2K"},
      {"ab\xB5", "ab?", "ab" + fffd},
      {"\xB5\x7F", "??", fffd + "?"},
      {"\xB5\xFF" "a", "??a", fffd + fffd + "a"},
      // 0xFF is nothing in GBK; a lone 0x80 is the euro sign (code page 936).
      {"\xFF\x1b" "a", "??a", fffd + "?a"},
      {"\x80" "a", "\x80" "a", fffd + "a"},
      // Malformed UTF-8: overlong ESC (C0 9B), a surrogate, a lone 0x9B.
      {"\xC0\x9B", "\xC0\x9B", fffd + fffd},
      {"\xED\xA0\x80", "\xED\xA0\x80", fffd + fffd + fffd},
      {"\x9B" "31m", "?31m", fffd + "31m"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600, four bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_control_characters(c.text, TextEncoding::gbk), c.gbk) << testing::PrintToString(c.text);
    EXPECT_EQ(replace_control_characters(c.text, TextEncoding::utf8), c.utf8) << testing::PrintToString(c.text);
  }
}

std::vector<std::string>& lines() {
  static std::vector<std::string> taken;
  return taken;
}

void take_line(const char* text) { lines().emplace_back(text); }

// A log line that names a phone carries its name without the escape sequences
// in it; the line's own end stays.
TEST(LogPrintfText, ANameFromTheNetworkReachesTheSinkWithoutControlCharacters) {
  lines().clear();
  set_log_sink(take_line);
  const char* hostile = "\x1b[2K\r\x1b]0;pwned\x07" "Allow phone \"Mom\" (192.168.1.10)\x1b[8m";
  LogPrintf("phone \"%s\" (%s) refused\n", hostile, "192.168.1.20");
  LogPrintf("no end %s", "\n\xD5\xC5");
  set_log_sink(nullptr);
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0], "phone \"?[2K??]0;pwned?Allow phone \"Mom\" (192.168.1.10)?[8m\" (192.168.1.20) refused\n");
  EXPECT_EQ(lines()[1], "no end ?\xD5\xC5");
}

}  // namespace
