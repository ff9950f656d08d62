#include "tavix_server_app.h"

#include "tavix_server_dlg.h"

#include "phone_approval.h"
#include "service.h"
#include "trust_file.h"

#include <cstdlib>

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

namespace {
// The access policy before anything serves: --access on the command line,
// the trust file in %APPDATA%, the approval limit and the refusal memory
// (tests shorten them).
bool set_up_access() {
  AccessMode mode = AccessMode::lan;
  if (!parse_program_command_line(::GetCommandLineW(), &mode)) {
    ::MessageBoxW(nullptr, L"用法: TavixServer.exe [--access lan|paired|any]", L"TavixServer", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  AccessPolicy& access = service_context().access;
  access.set_mode(mode);
  access.set_trust_file(default_trust_file());
  int limit = DEFAULT_APPROVAL_TIMEOUT_MS;
  if (const char* text = std::getenv("TAVIX_APPROVAL_TIMEOUT_MS")) {
    long v = std::strtol(text, nullptr, 10);
    if (v > 0 && v <= 3600000) limit = static_cast<int>(v);
  }
  access.set_approval_timeout_ms(limit);
  // How long a refused phone is turned away unasked (tests shorten it; 0: asked each time).
  if (const char* text = std::getenv("TAVIX_REFUSAL_MEMORY_MS")) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && v >= 0 && v <= 3600000) access.set_refusal_memory_ms(static_cast<int>(v));
  }
  return true;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (!set_up_access()) return 2;
  theApp.InitInstance();
  return 0;
}
