#include "startup.h"

#include "driver_install.h"
#include "input_handlers.h"
#include "library_binding.h"
#include "log_printf.h"
#include "page_key.h"
#include "picture_transfer.h"
#include "pointer_sink.h"
#include "screen_capture.h"
#include "service.h"
#include "web_endpoint.h"
#include "window_sinks.h"

#include <mutex>
#include <string>

namespace {
// The browser controller's endpoint: started by the worker, stopped by the
// shutdown, which may come first (the window closed while the worker was
// still starting things); the worker then stops its endpoint itself.
std::mutex g_web_lock;
WebEndpointHandle g_web_endpoint;
bool g_web_shut = false;

void start_page_endpoint(HWND window) {
  WebEndpointOptions options;
  // Kept from start to start in %APPDATA%\Tavix: the QR code stays the same.
  options.keyFile = default_page_key_file();
  // A new key (the window's button, or written by hand): the window shows
  // the new address. Synchronous, like the log lines: the text lives on the
  // endpoint thread's stack.
  options.onKeyChange = [window](const WebEndpointAddress& address) {
    ::SendMessageW(window, WM_WEB_ADDRESS, 0, reinterpret_cast<LPARAM>(address.page.c_str()));
  };
  WebEndpointHandle endpoint = start_web_endpoint(options);
  const std::string page = endpoint ? web_endpoint_address(*endpoint).page : std::string();
  {
    std::lock_guard<std::mutex> lock(g_web_lock);
    if (!g_web_shut) g_web_endpoint = std::move(endpoint);
  }
  if (endpoint) {
    stop_web_endpoint(endpoint);  // the window is already gone
    return;
  }
  // Synchronous, like the log lines: the text lives on this stack.
  ::SendMessageW(window, WM_WEB_ADDRESS, 0, page.empty() ? 0 : reinterpret_cast<LPARAM>(page.c_str()));
}
}  // namespace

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
  install_picture_handler();
  pointer_sink_open();
  LogPrintf("%s", pointer_sink_chosen_text());
  {
    const AccessMode mode = service_context().access.mode();
    LogPrintf("访问策略: %s(%s)\n", access_mode_name(mode), access_mode_summary(mode));
    if (mode == AccessMode::paired) LogPrintf("已允许的手机记在%%APPDATA%%\\Tavix\\trusted-phones.txt\n");
  }
  if (!start_network_service(service_context())) {
    // The log view says which socket failed; without them no phone can
    // find or reach this PC, so the program ends as it does without Vexlo.
    ::MessageBoxW(window, L"网络服务启动失败!", L"TavixServer", MB_OK);
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  start_page_endpoint(window);
  return 0;
}

bool make_new_page_key_now() {
  const std::filesystem::path file = default_page_key_file();
  if (file.empty() || make_new_page_key(file).empty()) {
    LogPrintf("无法生成新的网页控制器密钥: 无法写入%%APPDATA%%\\Tavix\\page-key\n");
    return false;
  }
  std::lock_guard<std::mutex> lock(g_web_lock);
  if (g_web_endpoint) refresh_web_endpoint_key(*g_web_endpoint);
  return true;
}

void shutdown_program() {
  // The page first: its frames reach the same dispatcher and library as the
  // phone's. Stopping waits for the endpoint's thread, taking in the log line
  // and link state it sends this window meanwhile.
  WebEndpointHandle endpoint;
  {
    std::lock_guard<std::mutex> lock(g_web_lock);
    g_web_shut = true;
    endpoint = std::move(g_web_endpoint);
  }
  stop_web_endpoint(endpoint);
  // The phone's connection, the listener and the datagram socket; no thread is joined.
  stop_network_service(service_context());
  // The snapshots' screen copy (a snapshot under way finishes first).
  release_screen_capture();
  // A controller message being forwarded right now finishes first; no call
  // into the library overlaps Vexon_Exit or the unload.
  exit_and_unbind_library();
}
