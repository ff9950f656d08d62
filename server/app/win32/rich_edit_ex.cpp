/*
 * Keeps a rich edit control as a running log. AddEntry empties an over-full view and then calls
 * AppendText for the stamp and again for the text. Each insertion goes to the end, whatever the
 * user had selected. Right clicks open a menu whose commands come back through OnMessage.
 */
#include "rich_edit_ex.h"

#include <richedit.h>

#include <cwchar>

std::wstring format_log_stamp(__time64_t when) {
  struct tm local {};
  if (_localtime64_s(&local, &when) != 0) return std::wstring();
  wchar_t buffer[128];
  size_t n = wcsftime(buffer, sizeof buffer / sizeof buffer[0], L"%Y/%m/%d %H:%M:%S ", &local);
  // wcsftime returns 0 when the result does not fit, and the buffer must not be read then.
  if (n == 0) return std::wstring();
  return std::wstring(buffer, n);
}

void CRichEditEx::PreSubclassWindow() {
  // Read-only for the user; the program's own EM_REPLACESEL and WM_SETTEXT still work.
  ::SendMessageW(m_hWnd, EM_SETREADONLY, TRUE, 0);
}

int CRichEditEx::AppendText(std::wstring text, COLORREF colour) {
  // Holds the select, format and insert steps of one call together, since they all work on the
  // control's single selection.
  std::lock_guard<std::mutex> hold(m_lock);
  // Posted, so that it takes effect after the insertion below.
  ::PostMessageW(m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);

  // This is the control's default format, put back at the end of the text so that the colour does
  // not carry over to later insertions.
  CHARFORMATW saved{};
  saved.cbSize = sizeof saved;
  ::SendMessageW(m_hWnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&saved));

  CHARFORMATW coloured{};
  coloured.cbSize = sizeof coloured;
  // Only the colour is marked as valid, so font and size stay as they are.
  coloured.dwMask = CFM_COLOR;
  coloured.dwEffects = 0;  // explicit colour, not CFE_AUTOCOLOR
  coloured.crTextColor = colour;

  // {-1, -1} puts an empty selection at the end of the text. The colour set there applies to what
  // is inserted next, and no existing text is replaced.
  CHARRANGE end{-1, -1};
  ::SendMessageW(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ::SendMessageW(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&coloured));
  ::SendMessageW(m_hWnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ::SendMessageW(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&saved));
  return 1;
}

void CRichEditEx::AddEntry(const wchar_t* text, __time64_t when) {
  if (!m_hWnd) return;  // a late line after the window has gone
  // Counted before the entry goes in: at 500 lines it is still appended, at 501 the view is
  // emptied first.
  if (log_view_needs_emptying(GetLineCount())) ::SetWindowTextW(m_hWnd, L"");
  AppendText(format_log_stamp(when), RGB(0, 0, 0));
  AppendText(std::wstring(text ? text : L"") + L"\r\n", RGB(0, 0, 0));
}

int CRichEditEx::GetLineCount() const {
  return static_cast<int>(::SendMessageW(m_hWnd, EM_GETLINECOUNT, 0, 0));
}

void CRichEditEx::SelectAll() {
  // 0 to -1 selects the whole text.
  CHARRANGE all{0, -1};
  ::SendMessageW(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
}

// WM_CLEAR does not delete from a read-only control, so that state is lifted around it and must be
// restored afterwards, or the user could type into the log. Hiding the selection keeps the whole
// text from flashing as selected.
void CRichEditEx::Clear() {
  ::SendMessageW(m_hWnd, EM_HIDESELECTION, TRUE, 0);
  ::SendMessageW(m_hWnd, EM_SETREADONLY, FALSE, 0);
  SelectAll();
  ::SendMessageW(m_hWnd, WM_CLEAR, 0, 0);
  CHARRANGE end{-1, -1};
  ::SendMessageW(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ::SendMessageW(m_hWnd, EM_SETREADONLY, TRUE, 0);
  ::SendMessageW(m_hWnd, EM_HIDESELECTION, FALSE, 0);
}

HMENU CRichEditEx::CreateContextMenu() const {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  ::AppendMenuW(menu, MF_STRING, ID_EDIT_COPY, L"C&opy");
  ::AppendMenuW(menu, MF_STRING, ID_EDIT_CLEAR, L"C&lear");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, ID_EDIT_SELECT_ALL, L"Select &All");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  bool empty = ::SendMessageW(m_hWnd, EM_SELECTIONTYPE, 0, 0) == SEL_EMPTY;
  ::EnableMenuItem(menu, ID_EDIT_COPY, MF_BYCOMMAND | (empty ? MF_GRAYED : MF_ENABLED));
  return menu;
}

void CRichEditEx::ShowContextMenu() {
  ::SetFocus(m_hWnd);
  HMENU menu = CreateContextMenu();
  if (!menu) return;
  POINT at{};
  ::GetCursorPos(&at);
  // The view owns the menu, so a chosen command comes back here as WM_COMMAND.
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
  ::DestroyMenu(menu);
}

bool CRichEditEx::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_RBUTTONDOWN:
      // Returns once the menu has closed; a chosen command arrives afterwards as the WM_COMMAND
      // below.
      ShowContextMenu();
      return false;  // then the press takes its default course
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case ID_EDIT_COPY:
          ::SendMessageW(m_hWnd, WM_COPY, 0, 0);
          result = 0;
          return true;
        case ID_EDIT_CLEAR:
          Clear();
          result = 0;
          return true;
        case ID_EDIT_SELECT_ALL:
          SelectAll();
          result = 0;
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}
