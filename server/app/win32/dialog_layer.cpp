/*
 * Ties Win32 windows to C++ objects in two ways. A dialog passes its own pointer through
 * DialogBoxParamW, keeps it in DWLP_USER and has Dispatch turn messages into virtual calls. A
 * control is hooked with a window subclass and also stores its pointer as a window property, which
 * lets a dialog find the object from the handle in a message and hand colour requests and commands
 * back to it. Both clear m_hWnd when their window gets WM_NCDESTROY.
 */
#include "dialog_layer.h"

#include <commctrl.h>

namespace {
constexpr UINT_PTR kSubclassId = 0x7A5E;
constexpr wchar_t kControlProp[] = L"TavixControl";

// Messages whose answer a dialog procedure returns directly instead of
// through DWLP_MSGRESULT.
bool returns_directly(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::wstring CWindow::GetWindowText() const {
  int length = ::GetWindowTextLengthW(m_hWnd);
  if (length <= 0) return std::wstring();
  // One extra character holds the terminator GetWindowTextW writes; the later resize drops it, so
  // a 5-character title uses a buffer of 6 and ends as 5.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = ::GetWindowTextW(m_hWnd, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

CControl::~CControl() { Detach(); }

bool CControl::Attach(HWND control) {
  if (!control || m_hWnd) return false;
  m_hWnd = control;
  ::SetPropW(control, kControlProp, this);
  // Runs with m_hWnd set but before the subclass is installed, so messages the hook sends to the
  // control do not reach OnMessage yet.
  PreSubclassWindow();
  if (!::SetWindowSubclass(control, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    ::RemovePropW(control, kControlProp);
    m_hWnd = nullptr;
    return false;
  }
  return true;
}

void CControl::Detach() {
  if (!m_hWnd) return;
  if (::IsWindow(m_hWnd)) {
    ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    ::RemovePropW(m_hWnd, kControlProp);
  }
  m_hWnd = nullptr;
}

CControl* CControl::FromHandle(HWND window) {
  return window ? static_cast<CControl*>(::GetPropW(window, kControlProp)) : nullptr;
}

LRESULT CControl::Default(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefSubclassProc(m_hWnd, message, wparam, lparam);
}

LRESULT CALLBACK CControl::SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                        UINT_PTR, DWORD_PTR ref) {
  auto* self = reinterpret_cast<CControl*>(ref);
  if (message == WM_NCDESTROY) {
    // The window goes away before the object: unhook so nothing dangles.
    ::RemoveWindowSubclass(window, SubclassProc, kSubclassId);
    ::RemovePropW(window, kControlProp);
    self->m_hWnd = nullptr;
    return ::DefSubclassProc(window, message, wparam, lparam);
  }
  LRESULT result = 0;
  if (self->OnMessage(message, wparam, lparam, result)) return result;
  return ::DefSubclassProc(window, message, wparam, lparam);
}

INT_PTR CDialog::DoModal() {
  return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), m_parent,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CDialog* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lparam);
    ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd = window;
  } else {
    self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
  }
  // Messages sent before WM_INITDIALOG find DWLP_USER still zero and get the default handling.
  if (!self) return FALSE;
  INT_PTR result = self->Dispatch(message, wparam, lparam);
  // WM_NCDESTROY is the window's last message, so the handle stays set through Dispatch and is
  // cleared only afterwards.
  if (message == WM_NCDESTROY) self->m_hWnd = nullptr;
  return result;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
      // Reflect colour requests back to controls that answer them themselves.
      if (CControl* control = CControl::FromHandle(reinterpret_cast<HWND>(lparam))) {
        if (HBRUSH brush = control->ReflectCtlColor(reinterpret_cast<HDC>(wparam), message))
          return reinterpret_cast<INT_PTR>(brush);
      }
      break;
    case WM_COMMAND:
      // lparam is the control's handle; it is zero for menu and accelerator commands, which have
      // no control to reflect to.
      if (lparam) {
        if (CControl* control = CControl::FromHandle(reinterpret_cast<HWND>(lparam))) {
          if (control->ReflectCommand(HIWORD(wparam))) return TRUE;
        }
      }
      break;
    default:
      break;
  }
  INT_PTR result = 0;
  // Runs before the IDOK and IDCANCEL cases, so a derived class that handles WM_COMMAND here can
  // replace OnOK and OnCancel.
  if (OnMessage(message, wparam, lparam, result)) {
    // For the other messages the dialog manager takes TRUE as handled and reads the answer from
    // DWLP_MSGRESULT.
    if (returns_directly(message)) return result;
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    // Enter and Escape reach the dialog as IDOK and IDCANCEL; so does the close box.
    switch (LOWORD(wparam)) {
      case IDOK:
        OnOK();
        return TRUE;
      case IDCANCEL:
        OnCancel();
        return TRUE;
      default:
        break;
    }
  }
  return FALSE;
}
