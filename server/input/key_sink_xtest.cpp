// Linux backend: the XTest extension on the X display named by DISPLAY
// (key_sink_linux.cpp chooses between it and uinput).
// Xlib is not thread-safe by itself; every use of the one connection is made
// under g_display_lock, since handlers and repeat threads inject at once.
// The X server may go away (a session ends, Xorg restarts): the connection is
// then let go with one line, and the next key tries a new one, at most once a
// second, so the sink comes back with the server and never ends the process.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "key_sink_xtest.h"
#include "log_printf.h"
#include "vk_to_keysym.h"
#include "x_display.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_display_lock;
Display* g_display = nullptr;  // guarded by g_display_lock
// Guarded by g_display_lock: the sink was opened and not closed since, so a
// lost display is looked for again; and when it is next tried.
bool g_wanted = false;
Clock::time_point g_next_try{};
std::chrono::milliseconds g_retry_gap{1000};

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

Display* open_with_xtest() {
  Display* display = open_x_display();
  if (!display) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    close_x_display(display);
    return nullptr;
  }
  return display;
}

// With the lock held: lets go of a connection that broke, with its one line.
void drop_if_lost() {
  if (!g_display || !x_display_lost(g_display)) return;
  close_x_display(g_display);
  g_display = nullptr;
  g_next_try = Clock::now();
  LogPrintf("keyboard injection is unavailable: the X display %s went away; keys are dropped until it is back\n",
            display_name().c_str());
}

// With the lock held: takes in what the server sent meanwhile. A server that
// went away shows here, before the keymap is read: Xlib may have a keymap
// reload pending (the server announces a keyboard change at the first XTest
// event), which on a dead connection reads from a map it never got. A
// changed keymap is fetched again while the server is there.
void take_events() {
  while (g_display && !x_display_lost(g_display) && XPending(g_display) > 0) {
    XEvent event;
    XNextEvent(g_display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

// With the lock held: the connection to use, or null. One that broke is let
// go; while there is none, a new one is tried (at most once per gap).
Display* usable_display() {
  take_events();
  drop_if_lost();
  if (g_display || !g_wanted) return g_display;
  const Clock::time_point now = Clock::now();
  if (now < g_next_try) return nullptr;
  g_display = open_with_xtest();
  if (!g_display) {
    g_next_try = now + g_retry_gap;
    return nullptr;
  }
  LogPrintf("keyboard: XTest on display %s again\n", display_name().c_str());
  return g_display;
}

// No scan codes on X: report the keycode that the server gives the key.
uint16_t xtest_scan_code(uint16_t vk) {
  std::lock_guard<std::mutex> lock(g_display_lock);
  Display* display = usable_display();
  if (!display) return 0;
  const unsigned long keysym = vk_to_keysym(vk, false);
  const uint16_t code = keysym ? static_cast<uint16_t>(XKeysymToKeycode(display, keysym)) : 0;
  drop_if_lost();
  return code;
}

void xtest_send(uint16_t vk, uint16_t /*scan*/, uint32_t flags) {
  const unsigned long keysym = vk_to_keysym(vk, (flags & KEY_EVENT_EXTENDEDKEY) != 0);
  if (!keysym) return;
  std::lock_guard<std::mutex> lock(g_display_lock);
  Display* display = usable_display();
  if (!display) return;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code != 0) {  // 0: the server's keymap lacks the key
    const Bool press = (flags & KEY_EVENT_KEYUP) ? False : True;
    XTestFakeKeyEvent(display, code, press, CurrentTime);
    XFlush(display);
  }
  x_display_take_error(display);  // a refused event costs that event only
  drop_if_lost();
}

const KeySink kXTestSink{xtest_scan_code, xtest_send};

}  // namespace

const KeySink& xtest_key_sink() { return kXTestSink; }

bool xtest_keys_open() {
  std::lock_guard<std::mutex> lock(g_display_lock);
  if (g_display) return true;
  g_display = open_with_xtest();
  g_wanted = g_display != nullptr;
  g_next_try = Clock::now();
  return g_display != nullptr;
}

void xtest_keys_close() {
  std::lock_guard<std::mutex> lock(g_display_lock);
  g_wanted = false;
  if (!g_display) return;
  close_x_display(g_display);
  g_display = nullptr;
}

void xtest_keys_set_retry_gap(int ms) {
  std::lock_guard<std::mutex> lock(g_display_lock);
  g_retry_gap = std::chrono::milliseconds(ms);
}
