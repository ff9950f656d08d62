// The window's side of the access policy: the question asked when an unknown
// phone wants to control this PC (policy `paired`), the policy's line in the
// window, and the command line that chooses the policy.
#pragma once

#include "access_policy.h"
#include "dialog_layer.h"

#include <string>

// "手机“NAME”(ADDR)请求控制这台电脑, 允许吗?", the name converted from the ANSI code page
// after its control characters are replaced (replace_control_characters).
std::wstring approval_question_text(const char* ansi_name, const char* address);

// "访问策略: lan(只接受局域网)" and the like, for the window's status area.
std::wstring access_line_text(AccessMode mode);

// Reads "--access lan|paired|any" (or "--access=...") from the program's
// command line; false on anything it does not know.
bool parse_program_command_line(const wchar_t* command_line, AccessMode* mode);

// The question: 允许, 拒绝 and "记住此手机". Closes itself as a refusal when
// nobody answers within the limit.
class CApprovePhoneDlg : public CDialog {
 public:
  CApprovePhoneDlg(HWND owner, std::wstring question, int timeoutMs);
  // Valid after DoModal returned IDOK.
  bool Remember() const { return m_remember; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override;

 private:
  std::wstring m_question;
  int m_timeoutMs;
  bool m_remember = false;
};

// PhoneApprover for the policy: the dialog above, owned by the main window
// (`main_window`, an HWND). Runs on the caller's thread (the accept thread),
// so the window keeps taking log lines meanwhile.
ApprovalAnswer ask_with_dialog(void* main_window, const char* name, const char* address, int timeoutMs);
