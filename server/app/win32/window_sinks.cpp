#include "window_sinks.h"

#include "link_state.h"
#include "log_printf.h"

HWND log_window = nullptr;
UINT log_message = 0;
HWND link_state_window = nullptr;

void window_log_sink(const char* text) {
  if (!log_window || !text) return;
  // LogPrintf's texts hold at most 4095 bytes, so as many UTF-16 units at most.
  wchar_t wide[4096];
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4096);
  if (n <= 0) wide[0] = L'\0';
  wide[4095] = L'\0';
  ::SendMessageW(log_window, log_message, 0, reinterpret_cast<LPARAM>(wide));
}

void window_link_state_sink(int code, const char* text) {
  if (!link_state_window) return;
  ::SendMessageW(link_state_window, WM_LINK_STATE, static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(text));
}

void register_window_sinks(HWND window) {
  log_window = window;
  log_message = WM_LOG_LINE;
  link_state_window = window;
  set_log_sink(window_log_sink);
  set_link_state_sink(window_link_state_sink);
}
