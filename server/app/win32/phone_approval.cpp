/*
 * Turns the access policy into window text, reads it from the command line and asks the user about
 * an unknown phone. ask_with_dialog builds the question, runs CApprovePhoneDlg modally and turns
 * its outcome into an ApprovalAnswer. The dialog ends through a button or through its timer,
 * whichever comes first.
 */
#include "phone_approval.h"

#include "ansi_text.h"
#include "name_text.h"
#include "resource.h"

#include <shellapi.h>

#include <cwchar>

namespace {
constexpr UINT_PTR kAnswerTimer = 1;
}

std::wstring approval_question_text(const char* ansi_name, const char* address) {
  // The name comes from the network: a line break in it would let it forge
  // the rest of the question.
  const std::string name = replace_control_characters(ansi_name ? ansi_name : "", TextEncoding::gbk);
  const std::string shown_address = replace_control_characters(address ? address : "", TextEncoding::gbk);
  return L"手机“" + ansi_to_wide(name.c_str()) + L"”(" + ansi_to_wide(shown_address.c_str()) +
         L")请求控制这台电脑, 允许吗?";
}

std::wstring access_line_text(AccessMode mode) {
  switch (mode) {
    case AccessMode::lan: return L"访问策略: lan(只接受局域网)";
    case AccessMode::paired: return L"访问策略: paired(只接受已允许的手机)";
    case AccessMode::any: return L"访问策略: any(接受任何地址)";
  }
  return L"访问策略:";
}

// Reading starts at 1 because argument 0 is the program. With no further arguments *mode keeps the
// caller's default. Of several valid values the last one wins.
bool parse_program_command_line(const wchar_t* command_line, AccessMode* mode) {
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(command_line, &count);
  if (!args) return false;
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    std::wstring arg = args[i];
    std::wstring value;
    // A trailing "--access" with no value matches neither form and is refused.
    if (arg == L"--access" && i + 1 < count) {
      value = args[++i];
    } else if (arg.rfind(L"--access=", 0) == 0) {
      // The prefix is 9 characters long, so "--access=lan" leaves "lan".
      value = arg.substr(9);
    } else {
      ok = false;
      break;
    }
    if (value == L"lan") *mode = AccessMode::lan;
    else if (value == L"paired") *mode = AccessMode::paired;
    else if (value == L"any") *mode = AccessMode::any;
    else ok = false;
  }
  ::LocalFree(args);
  return ok;
}

CApprovePhoneDlg::CApprovePhoneDlg(HWND owner, std::wstring question, int timeoutMs)
    : CDialog(IDD_APPROVE_PHONE, owner), m_question(std::move(question)), m_timeoutMs(timeoutMs) {}

// A limit of 0 or less is passed as 1, so no negative number reaches the UINT cast.
BOOL CApprovePhoneDlg::OnInitDialog() {
  ::SetDlgItemTextW(m_hWnd, IDC_APPROVE_TEXT, m_question.c_str());
  ::SetTimer(m_hWnd, kAnswerTimer, static_cast<UINT>(m_timeoutMs > 0 ? m_timeoutMs : 1), nullptr);
  ::SetForegroundWindow(m_hWnd);
  return TRUE;
}

void CApprovePhoneDlg::OnOK() {
  // Read before EndDialog, because Remember() is called after DoModal has returned and the check
  // box is gone.
  m_remember = ::IsDlgButtonChecked(m_hWnd, IDC_APPROVE_REMEMBER) == BST_CHECKED;
  EndDialog(IDOK);
}

bool CApprovePhoneDlg::OnMessage(UINT message, WPARAM wparam, LPARAM, INT_PTR& result) {
  if (message != WM_TIMER || wparam != kAnswerTimer) return false;
  // Nobody answered: that is a refusal.
  ::KillTimer(m_hWnd, kAnswerTimer);
  EndDialog(IDCANCEL);
  result = 0;
  return true;
}

ApprovalAnswer ask_with_dialog(void* main_window, const char* name, const char* address, int timeoutMs) {
  CApprovePhoneDlg dialog(static_cast<HWND>(main_window), approval_question_text(name, address), timeoutMs);
  // Anything but IDOK refuses, the timeout included.
  if (dialog.DoModal() != IDOK) return ApprovalAnswer::refuse;
  return dialog.Remember() ? ApprovalAnswer::always : ApprovalAnswer::allow;
}
