// tavix-server: the network service with a terminal in place of the window.
// Start-up follows the Windows program's worker: library, then service; an
// ordered shutdown on SIGINT/SIGTERM.
//
// Environment (for running several servers side by side, e.g. in tests; the
// defaults are the product's):
//   TAVIX_INSTANCE         single-instance name (default "TavixServer")
//   TAVIX_DISCOVERY_PORT   first discovery port (default 6400; five are tried)
//   TAVIX_HEADER_TIMEOUT_MS / TAVIX_BODY_TIMEOUT_MS   frame time limits (15000 / 20000)
//   TAVIX_WEB_PORT         first port of the browser controller (default 6420; five
//                          are tried; 0 takes any free port)
//
// Command line: --keyboard uinput|xtest forces a key sink; by default uinput
// is used when /dev/uinput opens, else XTest.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_sinks.h"
#include "input_handlers.h"
#include "key_sink.h"
#include "key_sink_linux.h"
#include "library_binding.h"
#include "log_printf.h"
#include "qr_code.h"
#include "screen_capture.h"
#include "service.h"
#include "single_instance.h"
#include "web_endpoint.h"

namespace {

int env_int(const char* name, int fallback, int low, int high) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < low || v > high) {
    std::fprintf(stderr, "tavix-server: ignoring %s=%s (expected %d..%d)\n", name, text, low, high);
    return fallback;
  }
  return static_cast<int>(v);
}

void start_library() {
  if (bind_library() != 1) {
    LogPrintf("虚拟手柄不可用: 未能加载 libvexlo.so (控制器消息将被忽略)\n");
    return;
  }
  BindingCall call;
  if (auto start = call.start()) start();
  if (auto post = call.post_btn()) post(5, 4);  // hat centred
}

// The page address with its token goes to the terminal only, never to the
// log: whoever reads it can drive this PC.
void print_page_address(const WebEndpoint& endpoint) {
  const std::string& page = web_endpoint_address(endpoint).page;
  std::printf("%s%s\n", gbk_to_utf8("网页控制器地址: ").c_str(), page.c_str());
  std::fputs(qr_terminal_text(encode_qr(page)).c_str(), stdout);
  std::fflush(stdout);
}

// Reads --keyboard uinput|xtest (also --keyboard=...); false on anything else.
bool parse_command_line(int argc, char** argv, KeySinkChoice* keyboard) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (arg == "--keyboard" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.rfind("--keyboard=", 0) == 0) {
      value = arg.substr(11);
    } else {
      return false;
    }
    if (value == "uinput") {
      *keyboard = KeySinkChoice::uinput;
    } else if (value == "xtest") {
      *keyboard = KeySinkChoice::xtest;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KeySinkChoice keyboard = KeySinkChoice::automatic;
  if (!parse_command_line(argc, argv, &keyboard)) {
    std::fprintf(stderr, "usage: tavix-server [--keyboard uinput|xtest]\n");
    return 2;
  }

  const char* instance = std::getenv("TAVIX_INSTANCE");
  if (!take_single_instance_lock(instance && *instance ? instance : "TavixServer")) {
    std::fprintf(stderr, "%s\n", gbk_to_utf8("程序已运行!").c_str());
    return 1;
  }

  // Signals are taken by sigwait below, never by an arbitrary thread: block
  // them before any thread exists so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  install_console_sinks();
  key_sink_open_as(keyboard);
  LogPrintf("%s", key_sink_chosen_text());
  start_library();
  install_input_handlers();

  ServiceContext& context = service_context();
  context.limits.discoveryFirstPort =
      static_cast<uint16_t>(env_int("TAVIX_DISCOVERY_PORT", 6400, 1, 65531));
  context.limits.headerTimeoutMs = env_int("TAVIX_HEADER_TIMEOUT_MS", 15000, 1, 3600000);
  context.limits.bodyTimeoutMs = env_int("TAVIX_BODY_TIMEOUT_MS", 20000, 1, 3600000);
  if (!start_network_service(context)) {
    // Phones could neither find nor reach this PC: say so and stop, rather
    // than run on with nothing listening.
    std::fprintf(stderr, "%s\n", gbk_to_utf8("网络服务启动失败, 程序退出").c_str());
    exit_and_unbind_library();
    key_sink_close();
    return 1;
  }
  WebEndpointOptions web;
  web.firstPort = static_cast<uint16_t>(env_int("TAVIX_WEB_PORT", WEB_FIRST_PORT, 0, 65535 - WEB_PORT_COUNT));
  web.requestTimeoutMs = context.limits.headerTimeoutMs;
  WebEndpointHandle web_endpoint = start_web_endpoint(web);
  if (web_endpoint) print_page_address(*web_endpoint);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);

  stop_web_endpoint(web_endpoint);
  stop_network_service(context);
  release_screen_capture();  // the snapshots' display connection and buffers
  // Waits out controller calls under way, then Vexon_Exit, then the unload.
  exit_and_unbind_library();
  key_sink_close();
  return 0;
}
