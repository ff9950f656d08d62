/*
 * Runs the main window: it binds the controls, starts the background work and shows what that work
 * reports. Log lines, link states and the page address arrive as window messages, so the controls
 * change on the window's own thread. The texts of the two labels are kept in members and written
 * out by UpdateData. OnInitDialog depends on its order: the controls are bound before the sinks
 * are registered, and sinks and approver are in place before the worker starts.
 */
#include "tavix_server_dlg.h"

#include "ansi_text.h"
#include "detail_log_flag.h"
#include "link_state.h"
#include "phone_approval.h"
#include "service.h"
#include "resource.h"
#include "startup.h"
#include "window_sinks.h"

#include <vector>

// The L on the first literal makes the adjoining literal from the build setting wide as well.
const wchar_t ForumPageAddress[] = L"" TAVIX_FORUM_PAGE_ADDRESS;

std::wstring host_line_text(const char* ansi_user_name) {
  return L"主机名称: " + ansi_to_wide(ansi_user_name) + L"的电脑";
}

std::wstring status_line_text(int code, const char* ansi_name, const std::wstring& current) {
  switch (code) {
    case LINK_CONNECTED:
      return L"当前状态: 已连接到" + ansi_to_wide(ansi_name);
    case LINK_DISCONNECTED:
      return L"当前状态: 未连接";
    default:
      return current;
  }
}

CAboutDlg::CAboutDlg(HWND parent) : CDialog(IDD_ABOUTBOX, parent) {}

CTavixServerDlg::CTavixServerDlg(HWND parent)
    : CDialog(IDD_TAVIXSERVER_DIALOG, parent),
      m_icon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_detailShown(false) {}

// m_icon is a shared resource icon: the system frees it with the module.
CTavixServerDlg::~CTavixServerDlg() = default;

void CTavixServerDlg::UpdateData() {
  ::SetDlgItemTextW(m_hWnd, IDC_HOST_TEXT, m_hostText.c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_STATUS_TEXT, m_statusText.c_str());
}

BOOL CTavixServerDlg::OnInitDialog() {
  // Bind the controls, then show the (still empty) members.
  m_logView.Attach(GetDlgItem(IDC_LOG_VIEW));
  m_forumLink.Attach(GetDlgItem(IDC_FORUM_LINK));
  UpdateData();
  // "网页控制器未启动" until the start-up worker sends the page address.
  m_webPanel.Attach(m_hWnd, IDC_WEB_STATUS, IDC_WEB_QR, IDC_WEB_ADDRESS);
  m_webPanel.SetAddress(nullptr);

  // With FALSE, GetSystemMenu returns this window's own copy of the menu, which may be changed.
  // The About item is left out when its text cannot be loaded.
  if (HMENU systemMenu = ::GetSystemMenu(m_hWnd, FALSE)) {
    wchar_t about[128] = {};
    if (::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 128) > 0 && about[0]) {
      ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }

  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  // From here on log lines and link states reach this window; the worker's
  // first line waits until this thread takes messages again.
  register_window_sinks(m_hWnd);
  // An unknown phone is asked about in a dialog owned by this window.
  service_context().access.set_approver(ask_with_dialog, m_hWnd);
  start_startup_worker(m_hWnd);

  m_forumLink.SetTarget(ForumPageAddress);

  char user[256] = {};
  DWORD size = sizeof user;
  // On failure the name is emptied, so the label is built from a terminated string.
  if (!::GetUserNameA(user, &size)) user[0] = '\0';
  m_hostText = host_line_text(user);
  m_statusText = L"当前状态: 未连接";
  UpdateData();
  // The policy in force.
  ::SetDlgItemTextW(m_hWnd, IDC_ACCESS_TEXT, access_line_text(service_context().access.mode()).c_str());

  // The first click on the detail button therefore hides: it stores false in DetailLogFlag.
  m_detailShown = true;
  return TRUE;
}

// Log lines and link states can still arrive while this runs, because stopping the endpoint takes
// in what its thread sends here.
void CTavixServerDlg::OnDestroy() { shutdown_program(); }

// Does not look at the command id, so the caller must have matched IDM_ABOUTBOX already.
void CTavixServerDlg::OnSysCommand(UINT, LPARAM) {
  CAboutDlg about(m_hWnd);
  about.DoModal();
}

void CTavixServerDlg::OnPaint() {
  PAINTSTRUCT paint;
  // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // The + 1 rounds an odd gap up: a client width of 37 and an icon width of 32 leave 5, so x is (5
  // + 1) / 2 = 3.
  int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, m_icon);
  ::EndPaint(m_hWnd, &paint);
}

LRESULT CTavixServerDlg::OnLogLine(WPARAM, LPARAM text) {
  // The stamp is the time at which the line is handled here.
  m_logView.AddEntry(reinterpret_cast<const wchar_t*>(text), _time64(nullptr));
  return 0;
}

LRESULT CTavixServerDlg::OnLinkState(WPARAM code, LPARAM text) {
  // The text parameter is read as a name only for LINK_CONNECTED. An unknown code gets the present
  // text back, so the label stays as it was.
  m_statusText = status_line_text(static_cast<int>(code),
                                  code == LINK_CONNECTED ? reinterpret_cast<const char*>(text) : nullptr,
                                  m_statusText);
  UpdateData();
  return 0;
}

LRESULT CTavixServerDlg::OnWebAddress(WPARAM, LPARAM address) {
  // The string belongs to the sender, which waits in SendMessageW, so the pointer holds only
  // during this call. Null means that there is no page address.
  m_webPanel.SetAddress(reinterpret_cast<const char*>(address));
  return 0;
}

void CTavixServerDlg::OnDetailLogButton() {
  ::SetWindowTextW(GetDlgItem(IDC_DETAIL_LOG), m_detailShown ? L"显示详细日志" : L"隐藏详细日志");
  // Flipped after the caption is chosen, since the caption names what the next click will do.
  m_detailShown = !m_detailShown;
  DetailLogFlag.store(m_detailShown);
}

void CTavixServerDlg::OnNewKeyButton() {
  // "No" is the default button, so pressing Enter by habit does not cut off pages already open.
  const int answer = ::MessageBoxW(m_hWnd,
                                   L"换新密钥后, 旧的网页地址和二维码立即失效, 已打开的网页会断开。\n"
                                   L"手机需要重新扫描新的二维码。要换新密钥吗?",
                                   L"TavixServer", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  // Success shows nothing here: a running endpoint sends the new address as WM_WEB_ADDRESS.
  if (!make_new_page_key_now())
    ::MessageBoxW(m_hWnd, L"无法保存新密钥, 旧地址仍然有效。", L"TavixServer", MB_OK | MB_ICONWARNING);
}

bool CTavixServerDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) {
  switch (message) {
    case WM_LOG_LINE:
      result = OnLogLine(wparam, lparam);
      return true;
    case WM_LINK_STATE:
      result = OnLinkState(wparam, lparam);
      return true;
    case WM_WEB_ADDRESS:
      result = OnWebAddress(wparam, lparam);
      return true;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of this wparam itself, so they are masked off: 0x0013 is
      // compared as 0x0010. The id of the About item must therefore have those bits clear.
      if ((wparam & 0xFFF0) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<UINT>(wparam), lparam);
        result = 0;
        return true;
      }
      return false;
    case WM_PAINT:
      // Only the minimised window is painted by hand, with its icon; otherwise the message is
      // passed on.
      if (::IsIconic(m_hWnd)) {
        OnPaint();
        result = 0;
        return true;
      }
      return false;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<INT_PTR>(m_icon);
      return true;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_DETAIL_LOG && HIWORD(wparam) == BN_CLICKED) {
        OnDetailLogButton();
        result = 0;
        return true;
      }
      if (LOWORD(wparam) == IDC_WEB_NEW_KEY && HIWORD(wparam) == BN_CLICKED) {
        OnNewKeyButton();
        result = 0;
        return true;
      }
      // Other commands must be passed on: the start-up worker posts IDCANCEL to close this window
      // when it fails.
      return false;
    default:
      return false;
  }
}
