// Delivery of log lines and link-state changes from any thread to the main
// window: synchronous, so that the caller's text needs to live only for the call.
#pragma once

#include <windows.h>

constexpr UINT WM_LOG_LINE = WM_USER + 1;    // lparam: UTF-16 line, valid during the call
constexpr UINT WM_LINK_STATE = WM_USER + 2;  // wparam: link-state code; lparam: ANSI name for code 1
// The browser controller's page address, sent by the start-up worker once the
// endpoint has started or failed to. wparam: 0; lparam: the address as UTF-8
// text, valid during the call, or 0 when the endpoint did not start.
constexpr UINT WM_WEB_ADDRESS = WM_USER + 3;

// Written once by the main window's initialisation before any other thread
// that reads them exists; never cleared.
extern HWND log_window;
extern UINT log_message;
extern HWND link_state_window;

// Makes `window` the target of LogPrintf and notify_link_state.
void register_window_sinks(HWND window);

// The sinks themselves (ANSI -> UTF-16, then SendMessageW).
void window_log_sink(const char* text);
void window_link_state_sink(int code, const char* text);
