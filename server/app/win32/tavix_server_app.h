// The application object: single instance, then the main window as a modal dialog.
#pragma once

#include <windows.h>

class CTavixServerApp {
 public:
  CTavixServerApp() = default;
  ~CTavixServerApp();
  CTavixServerApp(const CTavixServerApp&) = delete;
  CTavixServerApp& operator=(const CTavixServerApp&) = delete;

  // Always false: the process ends when the main window has closed.
  bool InitInstance();

 private:
  HANDLE m_mutex = nullptr;  // held until the process ends
};
