// A hidden top-level window for tests that need a parent or a message target.
#pragma once

#include <windows.h>

class TestParentWindow {
 public:
  TestParentWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TavixTestParent";
    ::RegisterClassW(&cls);
    hwnd = ::CreateWindowExW(0, L"TavixTestParent", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr,
                             nullptr, cls.hInstance, nullptr);
  }
  ~TestParentWindow() {
    if (hwnd) ::DestroyWindow(hwnd);
  }
  HWND hwnd = nullptr;
};

// Handles whatever is queued for this thread (posted scroll requests and the like).
inline void pump_messages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}
