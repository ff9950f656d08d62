/*
 * Turns a static label into a link that is underlined and changes colour under the pointer, shows
 * its target in a tooltip and opens it on a click. PreSubclassWindow prepares fonts, size, cursor
 * and tooltip when the control is attached. After that, the control's own messages drive hovering
 * through OnMessage, while colour requests and clicks come from the parent dialog through
 * ReflectCtlColor and ReflectCommand. Both sides share m_hovering and m_visited: mouse, timer and
 * clicks change them, and the next repaint reads them through CurrentColour.
 */
#include "hyper_link.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

// Fits the label to its text and keeps the edge or centre its alignment style asks for. The
// differences between window and client size are the borders, which are added to the text size. A
// borderless window 100 wide with text 60 wide ends 60 wide: left-aligned it keeps its left edge,
// right-aligned the left edge moves by 40, centred both sides move in by 20.
RECT fit_label_rect(const RECT& window, const RECT& client, SIZE text, LONG style) {
  RECT r = window;
  const LONG windowWidth = window.right - window.left;
  const LONG windowHeight = window.bottom - window.top;
  const LONG clientWidth = client.right - client.left;
  const LONG clientHeight = client.bottom - client.top;
  const LONG width = text.cx + (windowWidth - clientWidth);
  const LONG height = text.cy + (windowHeight - clientHeight);

  if (style & SS_CENTERIMAGE) {
    const LONG dy = (windowHeight - height) / 2;  // truncates toward zero
    r.top += dy;
    r.bottom -= dy;
  } else {
    r.bottom = r.top + height;
  }

  if (style & SS_CENTER) {
    const LONG dx = (windowWidth - width) / 2;
    r.left += dx;
    r.right -= dx;
  } else if (style & SS_RIGHT) {
    r.left = r.right - width;
  } else {
    r.right = r.left + width;
  }
  return r;
}

std::wstring launch_error_text(int result) {
  const wchar_t* reason = nullptr;
  // Codes up to 32 are ShellExecuteW failures; one without a case here, such as 10, gives "Unknown
  // Error (10) occurred."
  switch (result) {
    case 0: reason = L"The operating system is out\nof memory or resources."; break;
    case SE_ERR_FNF: reason = L"The specified file was not found."; break;
    case SE_ERR_PNF: reason = L"The specified path was not found."; break;
    case SE_ERR_ACCESSDENIED: reason = L"The operating system denied\naccess to the specified file."; break;
    case SE_ERR_OOM: reason = L"There was not enough memory to complete the operation."; break;
    case ERROR_BAD_FORMAT: reason = L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case SE_ERR_SHARE: reason = L"A sharing violation occurred. "; break;
    case SE_ERR_ASSOCINCOMPLETE: reason = L"The filename association is\nincomplete or invalid."; break;
    case SE_ERR_DDETIMEOUT: reason = L"The DDE transaction could not\nbe completed because the request timed out."; break;
    case SE_ERR_DDEFAIL: reason = L"The DDE transaction failed."; break;
    case SE_ERR_DDEBUSY: reason = L"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."; break;
    case SE_ERR_NOASSOC: reason = L"There is no application associated\nwith the given filename extension."; break;
    case SE_ERR_DLLNOTFOUND: reason = L"The specified dynamic-link library was not found."; break;
    default: break;
  }
  std::wstring text = L"Unable to open hyperlink:\n\n";
  if (reason) {
    text += reason;
  } else {
    wchar_t unknown[64];
    std::swprintf(unknown, sizeof unknown / sizeof unknown[0], L"Unknown Error (%d) occurred.", result);
    text += unknown;
  }
  return text;
}

// Puts the address where the template has its placeholder and drops whatever followed it. The
// quoted form is searched first so that its opening quote is cut too: app.exe "%1" -x is cut right
// before the quote, then a space and the address are added. A template without a placeholder gets
// the address at its end. A line over 519 characters gives an empty string, which LaunchTarget
// takes as having no command to run.
std::wstring htm_command_line(const std::wstring& command_template, const std::wstring& address) {
  constexpr size_t kMaxChars = 519;
  std::wstring line = command_template;
  size_t at = line.find(L"\"%1\"");
  if (at == std::wstring::npos) at = line.find(L"%1");
  if (at != std::wstring::npos) line.resize(at);
  line += L" ";
  line += address;
  if (line.size() > kMaxChars) return std::wstring();
  return line;
}

namespace {
constexpr UINT kToolId = 1;

// The default value of a key under HKEY_CLASSES_ROOT, at most 259 characters.
bool read_class_default(const std::wstring& key_name, std::wstring& value) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  wchar_t data[260] = {};
  LONG size = sizeof data;
  LONG status = ::RegQueryValueW(key, nullptr, data, &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  data[259] = L'\0';
  value = data;
  return true;
}
}  // namespace

CHyperLink::CHyperLink()
    : m_linkColour(RGB(0, 0, 238)),
      m_visitedColour(RGB(85, 26, 139)),
      m_hoverColour(RGB(255, 0, 0)),
      m_hovering(false),
      m_visited(false),
      m_underlineFont(nullptr),
      m_plainFont(nullptr),
      m_handCursor(nullptr),
      m_ownsCursor(false),
      m_toolTip(nullptr),
      m_timerId(100) {}

CHyperLink::~CHyperLink() {
  // The timer and the tooltip go first, while m_hWnd is still set. Detach then stops messages to
  // this object before the fonts and the cursor are freed; the base destructor calls it again and
  // finds nothing to do.
  if (m_hWnd) ::KillTimer(m_hWnd, m_timerId);
  if (m_toolTip && ::IsWindow(m_toolTip)) ::DestroyWindow(m_toolTip);
  Detach();
  if (m_underlineFont) ::DeleteObject(m_underlineFont);
  if (m_plainFont) ::DeleteObject(m_plainFont);
  // Only the copy made by CopyIcon is owned; the system cursor from LoadCursorW is shared and must
  // not be destroyed.
  if (m_handCursor && m_ownsCursor) ::DestroyCursor(m_handCursor);
}

void CHyperLink::PreSubclassWindow() {
  // Clicks are reported only with SS_NOTIFY.
  ::SetWindowLongW(m_hWnd, GWL_STYLE, GetStyle() | SS_NOTIFY);

  std::wstring text = GetWindowText();
  // A target set before attaching wins; otherwise the caption is the address. An empty caption is
  // filled from the target before FitToText measures it.
  if (m_target.empty()) m_target = text;
  if (text.empty()) SetWindowText(m_target);

  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (!font) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  if (!font) font = static_cast<HFONT>(::GetStockObject(ANSI_VAR_FONT));
  LOGFONTW description{};
  if (font && ::GetObjectW(font, sizeof description, &description) == sizeof description) {
    m_plainFont = ::CreateFontIndirectW(&description);
    description.lfUnderline = TRUE;
    m_underlineFont = ::CreateFontIndirectW(&description);
  }

  FitToText();
  LoadHandCursor();

  m_toolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (m_toolTip) {
    // No TTF_SUBCLASS flag is set, so the tooltip sees the mouse only through RelayToToolTip. The
    // window and kToolId together name the tool, and SetTarget must use the same pair to update
    // it.
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = kToolId;
    tool.lpszText = const_cast<wchar_t*>(m_target.c_str());
    ::GetClientRect(m_hWnd, &tool.rect);
    ::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CHyperLink::SetTarget(const std::wstring& address) {
  m_target = address;
  // Before attaching, only the address is stored, and PreSubclassWindow picks it up later. The
  // caption is not changed here.
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    FitToText();
    if (m_toolTip) {
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.hwnd = m_hWnd;
      tool.uId = kToolId;
      tool.lpszText = const_cast<wchar_t*>(m_target.c_str());
      ::SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

void CHyperLink::FitToText() {
  if (!m_hWnd || !::IsWindow(m_hWnd)) return;
  HWND parent = ::GetParent(m_hWnd);
  RECT window{}, client{};
  ::GetWindowRect(m_hWnd, &window);
  // SetWindowPos places a child in its parent's client coordinates, while GetWindowRect gives
  // screen ones. The two points are the rectangle's corners.
  if (parent) ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&window), 2);
  ::GetClientRect(m_hWnd, &client);

  std::wstring text = GetWindowText();
  SIZE extent{0, 0};
  if (HDC dc = ::GetDC(m_hWnd)) {
    HGDIOBJ old = m_underlineFont ? ::SelectObject(dc, m_underlineFont) : nullptr;
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  RECT r = fit_label_rect(window, client, extent, GetStyle());
  ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CHyperLink::LoadHandCursor() {
  if (m_handCursor) return;
  wchar_t path[MAX_PATH + 16] = {};
  UINT n = ::GetWindowsDirectoryW(path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    wcscat(path, L"\\winhlp32.exe");
    if (HMODULE help = ::LoadLibraryW(path)) {
      if (HCURSOR cursor = ::LoadCursorW(help, MAKEINTRESOURCEW(106))) {
        m_handCursor = static_cast<HCURSOR>(::CopyIcon(cursor));
        m_ownsCursor = m_handCursor != nullptr;
      }
      ::FreeLibrary(help);
    }
  }
  // Systems without the help program's cursor have the system's own hand.
  if (!m_handCursor) m_handCursor = ::LoadCursorW(nullptr, IDC_HAND);
}

COLORREF CHyperLink::CurrentColour() const {
  if (m_hovering) return m_hoverColour;
  return m_visited ? m_visitedColour : m_linkColour;
}

HBRUSH CHyperLink::ReflectCtlColor(HDC dc, UINT) {
  ::SetTextColor(dc, CurrentColour());
  ::SetBkMode(dc, TRANSPARENT);
  // With this brush the label paints no background of its own; WM_ERASEBKGND in OnMessage fills
  // it, which also removes the old text before a repaint.
  return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

bool CHyperLink::ReflectCommand(UINT code) {
  if (code != STN_CLICKED) return false;
  OnLinkClicked();
  return true;
}

void CHyperLink::OnLinkClicked() {
  // Cleared so that the repaint shows the visited colour although the pointer is still on the
  // link; the next mouse move turns hovering on again.
  m_hovering = false;
  int result = LaunchTarget(m_target);
  // Values above 32 mean the launch worked. A failed click also takes back an earlier visited
  // state.
  m_visited = result > 32;
  if (!m_visited) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    ShowLaunchError(result);
  } else {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

int CHyperLink::LaunchTarget(const std::wstring& address) {
  HINSTANCE shell = ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOW);
  const auto shellResult = reinterpret_cast<UINT_PTR>(shell);
  if (shellResult > 32) return static_cast<int>(shellResult);

  // Second try, with the open command registered for .htm files. Until WinExec runs, each early
  // exit returns the shell's own code, so the message shown explains the first failure.
  std::wstring fileClass, commandTemplate;
  if (!read_class_default(L".htm", fileClass)) return static_cast<int>(shellResult);
  if (!read_class_default(fileClass + L"\\shell\\open\\command", commandTemplate))
    return static_cast<int>(shellResult);
  std::wstring line = htm_command_line(commandTemplate, address);
  if (line.empty()) return static_cast<int>(shellResult);

  int bytes = ::WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return static_cast<int>(shellResult);
  std::vector<char> ansi(static_cast<size_t>(bytes));
  ::WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, ansi.data(), bytes, nullptr, nullptr);
  return static_cast<int>(::WinExec(ansi.data(), SW_SHOW));
}

void CHyperLink::ShowLaunchError(int result) {
  ::MessageBoxW(::GetActiveWindow(), launch_error_text(result).c_str(), L"TavixServer",
                MB_OK | MB_ICONEXCLAMATION);
}

void CHyperLink::RelayToToolTip(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!m_toolTip) return;
  MSG msg{};
  msg.hwnd = m_hWnd;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = static_cast<DWORD>(::GetMessageTime());
  DWORD pos = ::GetMessagePos();
  // The halves are signed: 0xFFF6 is -10 on a monitor left of the primary one, where an unsigned
  // reading would give 65526.
  msg.pt.x = static_cast<short>(LOWORD(pos));
  msg.pt.y = static_cast<short>(HIWORD(pos));
  ::SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

bool CHyperLink::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) RelayToToolTip(message, wparam, lparam);
  switch (message) {
    case WM_SETCURSOR:
      if (m_handCursor) {
        ::SetCursor(m_handCursor);
        result = TRUE;
        return true;
      }
      return false;
    case WM_MOUSEMOVE:
      // The first move over the link switches the font and starts the timer; further moves change
      // nothing while hovering lasts.
      if (!m_hovering) {
        m_hovering = true;
        if (m_underlineFont) ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_underlineFont), TRUE);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        ::SetTimer(m_hWnd, m_timerId, 100, nullptr);
      }
      return false;
    case WM_TIMER: {
      if (wparam != m_timerId) return false;
      DWORD pos = ::GetMessagePos();
      POINT at{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
      ::ScreenToClient(m_hWnd, &at);
      RECT client{};
      ::GetClientRect(m_hWnd, &client);
      // Checked on each tick, about every 100 ms, because no leave message is requested. Once the
      // pointer is outside, the timer is stopped and the plain font returns.
      if (!::PtInRect(&client, at)) {
        m_hovering = false;
        ::KillTimer(m_hWnd, m_timerId);
        if (m_plainFont) ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_plainFont), TRUE);
        client.bottom += 10;
        ::InvalidateRect(m_hWnd, &client, TRUE);
      }
      return false;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(m_hWnd, &client);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
      result = TRUE;
      return true;
    }
    case WM_DESTROY:
      ::KillTimer(m_hWnd, m_timerId);
      return false;
    default:
      return false;
  }
}
