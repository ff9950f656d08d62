#include "startup.h"

#include "driver_install.h"
#include "input_handlers.h"
#include "library_binding.h"
#include "service.h"

void start_startup_worker(HWND main_window) {
  HANDLE thread = ::CreateThread(nullptr, 0, startup_worker, main_window, 0, nullptr);
  if (thread) ::CloseHandle(thread);  // nothing ever waits for it
}

DWORD WINAPI startup_worker(LPVOID main_window) {
  HWND window = static_cast<HWND>(main_window);

  install_virtual_pad_driver();

  if (bind_library() == -1) {
    ::MessageBoxW(window, L"加载Vexlo失败!", L"TavixServer", MB_OK);
    // As the Cancel command does: the dialog ends, the shutdown runs, the program ends.
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }

  {
    BindingCall call;
    if (VexonStartFn start = call.start()) start();
    if (VexonPostBtnFn post = call.post_btn()) post(5 /* JOY_HAT */, 4);
  }

  install_input_handlers();
  start_network_service(service_context());
  return 0;
}

void shutdown_program() {
  // The phone's connection, the listener and the datagram socket; no thread is joined.
  stop_network_service(service_context());
  // A controller message being forwarded right now finishes first; no call
  // into the library overlaps Vexon_Exit or the unload.
  exit_and_unbind_library();
}
