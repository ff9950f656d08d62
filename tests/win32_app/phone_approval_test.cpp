#include "phone_approval.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PhoneApprovalText, QuestionAndPolicyLine) {
  EXPECT_EQ(approval_question_text("Pixel 7", "192.168.1.30"), L"手机“Pixel 7”(192.168.1.30)请求控制这台电脑, 允许吗?");
  EXPECT_EQ(approval_question_text("", "10.0.0.2"), L"手机“”(10.0.0.2)请求控制这台电脑, 允许吗?");
  EXPECT_EQ(access_line_text(AccessMode::lan), L"访问策略: lan(只接受局域网)");
  EXPECT_EQ(access_line_text(AccessMode::paired), L"访问策略: paired(只接受已允许的手机)");
  EXPECT_EQ(access_line_text(AccessMode::any), L"访问策略: any(接受任何地址)");
}

// A name that would break the question's line, or act on a terminal, is shown
// with its control characters replaced; nothing of it can pass for the
// question's own text.
TEST(PhoneApprovalText, ControlCharactersInTheNameAreReplaced) {
  struct Case {
    const char* name;
    const wchar_t* shown;
  } cases[] = {
      {"Mom\r\n(192.168.1.10)", L"Mom??(192.168.1.10)"},
      {"\x1b[2K\x1b]0;pwned\x07Mom\x1b[8m", L"?[2K?]0;pwned?Mom?[8m"},
      {"a\tb\x7f" "c\x01", L"a?b?c?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(approval_question_text(c.name, "192.168.1.30"),
              std::wstring(L"手机“") + c.shown + L"”(192.168.1.30)请求控制这台电脑, 允许吗?")
        << c.name;
}

TEST(PhoneApprovalCommandLine, AccessOption) {
  struct Case {
    const wchar_t* line;
    bool ok;
    AccessMode mode;
  } cases[] = {
      {L"TavixServer.exe", true, AccessMode::lan},
      {L"TavixServer.exe --access paired", true, AccessMode::paired},
      {L"\"C:\\Program Files\\T\\TavixServer.exe\" --access=any", true, AccessMode::any},
      {L"TavixServer.exe --access any --access lan", true, AccessMode::lan},
      {L"TavixServer.exe --access", false, AccessMode::lan},
      {L"TavixServer.exe --access all", false, AccessMode::lan},
      {L"TavixServer.exe /access paired", false, AccessMode::lan},
  };
  for (const Case& c : cases) {
    AccessMode mode = AccessMode::lan;
    EXPECT_EQ(parse_program_command_line(c.line, &mode), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(mode, c.mode) << c.line;
    }
  }
}

}  // namespace
