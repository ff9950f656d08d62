// A thin dialog layer over the plain Win32 API: modal dialogs from resource
// templates, and subclassed controls that receive the notifications their
// parent reflects back to them (colour requests and WM_COMMAND codes).
#pragma once

#include <windows.h>

#include <string>

class CWindow {
 public:
  CWindow() = default;
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;
  virtual ~CWindow() = default;

  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  std::wstring GetWindowText() const;
  void SetWindowText(const std::wstring& text) const { ::SetWindowTextW(m_hWnd, text.c_str()); }
  LONG GetStyle() const { return static_cast<LONG>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }

 protected:
  HWND m_hWnd = nullptr;
};

// A control created by a dialog template and subclassed by Attach.
class CControl : public CWindow {
 public:
  ~CControl() override;

  // Subclasses the existing control window and runs PreSubclassWindow.
  bool Attach(HWND control);
  void Detach();

  // Called by the owning dialog for WM_CTLCOLOR* of this control; a non-null
  // brush means the control answered the request itself.
  virtual HBRUSH ReflectCtlColor(HDC dc, UINT message) { return nullptr; }
  // Called by the owning dialog for WM_COMMAND notifications from this control;
  // true means handled.
  virtual bool ReflectCommand(UINT code) { return false; }

  // The control behind a window handle, if it was attached.
  static CControl* FromHandle(HWND window);

 protected:
  virtual void PreSubclassWindow() {}
  // The control's own message handling; return true with result set to stop
  // the default processing.
  virtual bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) { return false; }
  LRESULT Default(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR id, DWORD_PTR ref);
};

class CDialog : public CWindow {
 public:
  CDialog(int templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

  // Runs the dialog modally; returns the value given to EndDialog, or -1 when
  // the dialog could not be created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void OnDestroy() {}
  // Everything else; return true when handled, with result as the message's
  // answer (set as DWLP_MSGRESULT unless the message returns directly).
  virtual bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) { return false; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Dispatch(UINT message, WPARAM wparam, LPARAM lparam);

  int m_templateId;
  HWND m_parent;
};
