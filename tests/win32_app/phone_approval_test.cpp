#include "phone_approval.h"

#include <gtest/gtest.h>

namespace {

TEST(PhoneApprovalText, QuestionAndPolicyLine) {
  EXPECT_EQ(approval_question_text("Pixel 7", "192.168.1.30"), L"手机“Pixel 7”(192.168.1.30)请求控制这台电脑, 允许吗?");
  EXPECT_EQ(approval_question_text("", "10.0.0.2"), L"手机“”(10.0.0.2)请求控制这台电脑, 允许吗?");
  EXPECT_EQ(access_line_text(AccessMode::lan), L"访问策略: lan(只接受局域网)");
  EXPECT_EQ(access_line_text(AccessMode::paired), L"访问策略: paired(只接受已允许的手机)");
  EXPECT_EQ(access_line_text(AccessMode::any), L"访问策略: any(接受任何地址)");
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
