// The program's start-up worker and its ordered shutdown.
#pragma once

#include <windows.h>

// Starts the one-shot start-up worker for the main window; nothing waits for it.
void start_startup_worker(HWND main_window);

// The worker's steps: driver, library, library start, network service, then
// the browser controller's endpoint, whose page address (or its absence) it
// sends the window as WM_WEB_ADDRESS. On a library that cannot be loaded it
// shows "加载Vexlo失败!" and closes the window.
DWORD WINAPI startup_worker(LPVOID main_window);

// The window's "new key" button: a new key in the key file, which the
// endpoint takes at once (the old address stops working, the window gets the
// new one as WM_WEB_ADDRESS). False when the file could not be written.
bool make_new_page_key_now();

// The destroy handling: the browser controller's endpoint first (its page's
// connection, its listener and thread), then the network service (the phone's
// connection, the listener, the datagram socket), then the library: calls
// under way are waited out, Vexon_Exit, unload.
void shutdown_program();
