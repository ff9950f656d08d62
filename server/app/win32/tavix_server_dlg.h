// The main window and the About box.
#pragma once

#include "dialog_layer.h"
#include "hyper_link.h"
#include "rich_edit_ex.h"
#include "web_panel.h"

#include <string>

// The web page of the product forum that the forum link opens (a build setting).
extern const wchar_t ForumPageAddress[];

// "主机名称: " + name + "的电脑", the name converted from the ANSI code page.
std::wstring host_line_text(const char* ansi_user_name);
// The status line for a link-state change; `current` when the code leaves it alone.
std::wstring status_line_text(int code, const char* ansi_name, const std::wstring& current);

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(HWND parent);
};

class CTavixServerDlg : public CDialog {
 public:
  explicit CTavixServerDlg(HWND parent = nullptr);
  ~CTavixServerDlg() override;

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override;

 private:
  void UpdateData();  // members to controls: both labels
  void OnSysCommand(UINT id, LPARAM param);
  void OnPaint();
  LRESULT OnLogLine(WPARAM, LPARAM text);
  LRESULT OnLinkState(WPARAM code, LPARAM text);
  LRESULT OnWebAddress(WPARAM, LPARAM address);
  void OnDetailLogButton();
  void OnNewKeyButton();

  HICON m_icon;
  CRichEditEx m_logView;
  CHyperLink m_forumLink;
  std::wstring m_hostText;
  std::wstring m_statusText;
  bool m_detailShown;
  CWebPanel m_webPanel;  // the browser controller's address and QR code
};
