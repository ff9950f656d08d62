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
//   TAVIX_WEB_SECURE_PORT  first port of the secure page (default 6430, in the same way)
//   TAVIX_ACCESS           access policy lan|paired|any (default lan; --access wins)
//   TAVIX_APPROVAL_TIMEOUT_MS   how long a phone's approval question waits (60000)
//   TAVIX_REFUSAL_MEMORY_MS     how long a refused phone is turned away unasked (60000)
//   TAVIX_SCREEN_ASK_AGAIN_MS   after a refused or failed screen sharing, how long
//                               before the portal is asked again (5000)
//   TAVIX_PAD              the pad's personality gamepad|joystick (default gamepad;
//                          --pad wins)
//   TAVIX_DSU              where the DSU server listens, ADDRESS:PORT or off
//                          (default 127.0.0.1:26760; --dsu wins)
//
// Command line: --keyboard uinput|xtest forces a key sink; by default uinput
// is used when /dev/uinput opens, else XTest. --pointer uinput|xtest does the
// same for the page's pointer. --screen portal|x11 forces a screen source; by
// default the ScreenCast portal on a Wayland session (WAYLAND_DISPLAY), else
// X11. --access lan|paired|any chooses who may use
// the service. --trust ADDR remembers the phone at ADDR (any
// name) in the trust file and exits; it works while a server runs.
// --new-key makes a new key for the page's address and exits: the old
// address stops working at once, and a running server prints the new one.
// The key is kept in the config folder (beside the trust file), so the
// address and its QR code stay the same from one start to the next.
// --dsu ADDRESS:PORT|off says where the DSU server listens, from which
// emulators read the players' pads and their phones' motion (default
// 127.0.0.1:26760, this PC only); another address is open to the hosts the
// access policy admits.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "access_policy.h"
#include "address_class.h"
#include "console_sinks.h"
#include "dsu_listen_address.h"
#include "dsu_service.h"
#include "input_handlers.h"
#include "key_sink.h"
#include "key_sink_linux.h"
#include "library_binding.h"
#include "log_printf.h"
#include "pad_forwarding.h"
#include "page_certificate.h"
#include "page_key.h"
#include "picture_transfer.h"
#include "pointer_sink.h"
#include "pointer_sink_linux.h"
#include "qr_code.h"
#include "screen_capture.h"
#include "screen_grabber_linux.h"
#include "screen_grabber_portal.h"
#include "service.h"
#include "single_instance.h"
#include "terminal_approver.h"
#include "tavix_version.h"
#include "trust_file.h"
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

void start_library(PadKindChoice pad) {
  if (bind_library() != 1) {
    LogPrintf("虚拟手柄不可用: 未能加载 libvexlo.so (控制器消息将被忽略)\n");
    return;
  }
  choose_pad_kind(pad);
  {
    BindingCall call;
    if (auto start = call.start()) start();
    if (auto post = call.post_btn()) post(5, 4);  // hat centred
  }
  connect_rumble();
}

bool parse_pad_kind(const std::string& text, PadKindChoice* kind) {
  if (text == "gamepad") *kind = PadKindChoice::gamepad;
  else if (text == "joystick") *kind = PadKindChoice::joystick;
  else return false;
  return true;
}

// The page address with its token goes to the terminal only, never to the
// log: whoever reads it can drive this PC.
// The plain address is the QR code's: a first-time user never meets a
// certificate warning. The secure one (for motion) is printed in full beside
// it, with the fingerprint to compare when the phone asks about the certificate.
void print_page_address(const WebEndpointAddress& address) {
  std::printf("%s%s\n", gbk_to_utf8("网页控制器地址: ").c_str(), address.page.c_str());
  if (address.securePort != 0) {
    std::printf("%s%s\n", gbk_to_utf8("安全网页地址(体感): ").c_str(), address.securePage.c_str());
    std::printf("%s%s\n", gbk_to_utf8("证书指纹(SHA-256): ").c_str(), address.fingerprint.c_str());
  }
  std::fputs(qr_terminal_text(encode_qr(address.page)).c_str(), stdout);
  std::fflush(stdout);
}

struct CommandLine {
  KeySinkChoice keyboard = KeySinkChoice::automatic;
  PointerSinkChoice pointer = PointerSinkChoice::automatic;
  ScreenSourceChoice screen = ScreenSourceChoice::automatic;
  bool padGiven = false;
  PadKindChoice pad = PadKindChoice::gamepad;
  bool accessGiven = false;
  AccessMode access = AccessMode::lan;
  bool trustGiven = false;
  std::string trust;  // --trust ADDR: remember the phone and exit
  bool dsuGiven = false;
  DsuListenAddress dsu;
  bool newKey = false;  // --new-key: replace the page's key and exit
};

// Takes "--name value" or "--name=value"; true when `arg` is the option.
bool option_value(const std::string& name, int argc, char** argv, int* i, std::string* value, bool* ok) {
  std::string arg = argv[*i];
  if (arg == name) {
    if (*i + 1 >= argc) {
      *ok = false;
      return true;
    }
    *value = argv[++*i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Reads --keyboard uinput|xtest, --pointer uinput|xtest, --screen
// portal|x11, --pad gamepad|joystick, --access lan|paired|any, --dsu
// ADDRESS:PORT|off and --trust ADDR; false on anything else.
bool parse_command_line(int argc, char** argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    std::string value;
    bool ok = true;
    if (option_value("--keyboard", argc, argv, &i, &value, &ok)) {
      if (ok && value == "uinput") line->keyboard = KeySinkChoice::uinput;
      else if (ok && value == "xtest") line->keyboard = KeySinkChoice::xtest;
      else return false;
    } else if (option_value("--pointer", argc, argv, &i, &value, &ok)) {
      if (ok && value == "uinput") line->pointer = PointerSinkChoice::uinput;
      else if (ok && value == "xtest") line->pointer = PointerSinkChoice::xtest;
      else return false;
    } else if (option_value("--screen", argc, argv, &i, &value, &ok)) {
      if (ok && value == "portal") line->screen = ScreenSourceChoice::portal;
      else if (ok && value == "x11") line->screen = ScreenSourceChoice::x11;
      else return false;
    } else if (option_value("--pad", argc, argv, &i, &value, &ok)) {
      if (!ok || !parse_pad_kind(value, &line->pad)) return false;
      line->padGiven = true;
    } else if (option_value("--access", argc, argv, &i, &value, &ok)) {
      if (!ok || !parse_access_mode(value.c_str(), &line->access)) return false;
      line->accessGiven = true;
    } else if (option_value("--dsu", argc, argv, &i, &value, &ok)) {
      if (!ok || !parse_dsu_listen_address(value, &line->dsu)) return false;
      line->dsuGiven = true;
    } else if (option_value("--trust", argc, argv, &i, &value, &ok)) {
      if (!ok) return false;
      line->trust = value;
      line->trustGiven = true;
    } else if (std::string(argv[i]) == "--new-key") {
      line->newKey = true;
    } else {
      return false;
    }
  }
  return true;
}

// --new-key: a new key in the key file; a running server takes it at its
// next request or within a second, and prints the new address.
int new_page_key() {
  const std::filesystem::path file = default_page_key_file();
  if (file.empty() || make_new_page_key(file).empty()) {
    std::fprintf(stderr, "tavix-server: cannot write the page's key file %s; the old key stays\n",
                 file.string().c_str());
    return 1;
  }
  // The key itself goes nowhere but the file: the address with it is shown
  // by the running server (or the next one) on its terminal.
  std::printf("tavix-server: the page has a new key (%s); the old page address no longer works.\n"
              "tavix-server: a running server shows the new address and QR code now, otherwise at its next start.\n",
              file.string().c_str());
  return 0;
}

// --trust ADDR: adds the phone to the trust file, which a running server
// reads again when it changes.
int trust_phone(const std::string& given) {
  // Kept as an address, so the file's spelling and the socket layer's match.
  const std::string address = canonical_address(given.c_str());
  if (address.empty()) {
    std::fprintf(stderr, "tavix-server: --trust: \"%s\" is not an IPv4 or IPv6 address; nothing was written\n",
                 given.c_str());
    return 2;
  }
  const std::filesystem::path file = default_trust_file();
  if (file.empty() || !add_trusted_phone(file, TrustedPhone{address, "", true})) {
    std::fprintf(stderr, "tavix-server: cannot write the trust file %s\n", file.string().c_str());
    return 1;
  }
  std::printf("tavix-server: phone %s trusted (%s)\n", address.c_str(), file.string().c_str());
  if (!is_local_network_address(address.c_str()))
    std::printf("tavix-server: note: %s is not a local-network address; the access policy refuses it anyway\n",
                address.c_str());
  return 0;
}

// Without a terminal to ask on, an unknown phone is refused; the line says
// how to let it in.
ApprovalAnswer refuse_with_hint(void*, const char* name, const char* address, int) {
  LogPrintf("手机“%s”(%s)请求控制这台电脑; 允许它请运行: tavix-server --trust %s\n", name, address, address);
  return ApprovalAnswer::refuse;
}

TerminalApprover g_terminal;

void set_up_access(ServiceContext& context, AccessMode mode) {
  AccessPolicy& access = context.access;
  access.set_mode(mode);
  access.set_trust_file(default_trust_file());
  access.set_approval_timeout_ms(env_int("TAVIX_APPROVAL_TIMEOUT_MS", DEFAULT_APPROVAL_TIMEOUT_MS, 1, 3600000));
  access.set_refusal_memory_ms(env_int("TAVIX_REFUSAL_MEMORY_MS", DEFAULT_REFUSAL_MEMORY_MS, 0, 3600000));
  // Asked on the terminal while the server runs in its foreground; otherwise
  // (no terminal, output elsewhere, a background job) refused with the hint.
  g_terminal.withoutTerminal = refuse_with_hint;
  access.set_approver(ask_on_terminal, &g_terminal);
  LogPrintf("访问策略: %s(%s)\n", access_mode_name(mode), access_mode_summary(mode));
  if (mode == AccessMode::paired) {
    const std::filesystem::path file = default_trust_file();
    LogPrintf("已允许的手机记在 %s\n", file.empty() ? "(无)" : file.string().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("tavix-server %s\n", TAVIX_VERSION);
    return 0;
  }
  CommandLine line;
  if (!parse_command_line(argc, argv, &line)) {
    std::fprintf(stderr, "usage: tavix-server [--keyboard uinput|xtest] [--pointer uinput|xtest]\n"
                         "                    [--screen portal|x11] [--pad gamepad|joystick]\n"
                         "                    [--access lan|paired|any] [--dsu ADDRESS:PORT|off]\n"
                         "       tavix-server --trust ADDRESS\n"
                         "       tavix-server --new-key\n"
                         "       tavix-server --version\n");
    return 2;
  }
  if (line.trustGiven) return trust_phone(line.trust);
  if (line.newKey) return new_page_key();
  AccessMode access = line.access;
  const char* access_env = std::getenv("TAVIX_ACCESS");
  if (!line.accessGiven && access_env && *access_env && !parse_access_mode(access_env, &access)) {
    // A mistyped policy must not quietly become another one.
    std::fprintf(stderr, "tavix-server: TAVIX_ACCESS=%s is not lan, paired or any\n", access_env);
    return 2;
  }
  const KeySinkChoice keyboard = line.keyboard;
  PadKindChoice pad = line.pad;
  const char* pad_env = std::getenv("TAVIX_PAD");
  if (!line.padGiven && pad_env && *pad_env && !parse_pad_kind(pad_env, &pad)) {
    std::fprintf(stderr, "tavix-server: TAVIX_PAD=%s is not gamepad or joystick\n", pad_env);
    return 2;
  }

  DsuListenAddress dsu_address = line.dsu;
  const char* dsu_env = std::getenv("TAVIX_DSU");
  if (!line.dsuGiven && dsu_env && *dsu_env && !parse_dsu_listen_address(dsu_env, &dsu_address)) {
    std::fprintf(stderr, "tavix-server: TAVIX_DSU=%s is not ADDRESS:PORT (an IPv4 address) or off\n", dsu_env);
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
  // Run as a background job, the server must not be stopped by touching its
  // terminal (a log line under `stty tostop`, a question it would not ask).
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);

  install_console_sinks();
  key_sink_open_as(keyboard);
  LogPrintf("%s", key_sink_chosen_text());
  pointer_sink_open_as(line.pointer);
  LogPrintf("%s", pointer_sink_chosen_text());
  PortalScreenTimes screen_times;
  screen_times.ask_again_ms = env_int("TAVIX_SCREEN_ASK_AGAIN_MS", screen_times.ask_again_ms, 0, 3600000);
  portal_screen_set_times(screen_times);
  screen_source_choose(line.screen);
  LogPrintf("%s", screen_source_chosen_text());
  start_library(pad);
  install_input_handlers();
  install_picture_handler();

  ServiceContext& context = service_context();
  context.limits.discoveryFirstPort =
      static_cast<uint16_t>(env_int("TAVIX_DISCOVERY_PORT", 6400, 1, 65531));
  context.limits.headerTimeoutMs = env_int("TAVIX_HEADER_TIMEOUT_MS", 15000, 1, 3600000);
  context.limits.bodyTimeoutMs = env_int("TAVIX_BODY_TIMEOUT_MS", 20000, 1, 3600000);
  set_up_access(context, access);
  if (!start_network_service(context)) {
    // Phones could neither find nor reach this PC: say so and stop, rather
    // than run on with nothing listening.
    std::fprintf(stderr, "%s\n", gbk_to_utf8("网络服务启动失败, 程序退出").c_str());
    exit_and_unbind_library();
    key_sink_close();
    pointer_sink_close();
    return 1;
  }
  // Emulators read the players from here; without it (port taken: its line
  // says so) the program runs on as before.
  DsuService dsu;
  if (dsu_address.enabled) {
    DsuServerOptions options;
    options.address = dsu_address.address;
    options.port = dsu_address.port;
    options.admits = dsu_admits_by_policy;
    options.admitContext = &context.access;
    dsu.start(options);
  }
  WebEndpointOptions web;
  web.firstPort = static_cast<uint16_t>(env_int("TAVIX_WEB_PORT", WEB_FIRST_PORT, 0, 65535 - WEB_PORT_COUNT));
  web.requestTimeoutMs = context.limits.headerTimeoutMs;
  web.secureFirstPort =
      static_cast<uint16_t>(env_int("TAVIX_WEB_SECURE_PORT", WEB_SECURE_FIRST_PORT, 0, 65535 - WEB_PORT_COUNT));
  web.keyFile = default_page_key_file();
  web.certificateFile = default_page_certificate_file();
  web.onKeyChange = [](const WebEndpointAddress& address) { print_page_address(address); };
  WebEndpointHandle web_endpoint = start_web_endpoint(web);
  if (web_endpoint) print_page_address(web_endpoint_address(*web_endpoint));

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);

  stop_web_endpoint(web_endpoint);
  dsu.stop();
  stop_network_service(context);
  release_screen_capture();  // the snapshots' display connection and buffers
  // Waits out controller calls under way, then Vexon_Exit, then the unload.
  exit_and_unbind_library();
  key_sink_close();
  pointer_sink_close();
  return 0;
}
