#include "tavix_server_app.h"

#include "tavix_server_dlg.h"

#include <commctrl.h>

namespace {
// The rich edit 2.0 classes ("RichEdit20W") for the log view.
struct RichEditLibrary {
  HMODULE module = ::LoadLibraryW(L"riched20.dll");
  ~RichEditLibrary() {
    if (module) ::FreeLibrary(module);
  }
};

CTavixServerApp theApp;
}  // namespace

CTavixServerApp::~CTavixServerApp() {
  if (m_mutex) ::CloseHandle(m_mutex);
}

bool CTavixServerApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = 8;
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);
  RichEditLibrary richEdit;

  m_mutex = ::CreateMutexW(nullptr, FALSE, L"TavixServer");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    if (m_mutex) ::CloseHandle(m_mutex);
    m_mutex = nullptr;
    ::MessageBoxW(nullptr, L"程序已运行!", L"TavixServer", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }

  {
    CTavixServerDlg dialog;
    dialog.DoModal();
  }
  return false;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  theApp.InitInstance();
  return 0;
}
