// Linux backend: the XTest extension on the X display named by DISPLAY
// (key_sink_linux.cpp chooses between it and uinput).
// Xlib is not thread-safe by itself; every use of the one connection is made
// under g_display_lock, since handlers and repeat threads inject at once.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

#include "key_sink_xtest.h"
#include "vk_to_keysym.h"
#include "x_display.h"

namespace {

std::mutex g_display_lock;
Display* g_display = nullptr;

// No scan codes on X: report the keycode that the server gives the key.
uint16_t xtest_scan_code(uint16_t vk) {
  std::lock_guard<std::mutex> lock(g_display_lock);
  if (!g_display) return 0;
  const unsigned long keysym = vk_to_keysym(vk, false);
  return keysym ? static_cast<uint16_t>(XKeysymToKeycode(g_display, keysym)) : 0;
}

void xtest_send(uint16_t vk, uint16_t /*scan*/, uint32_t flags) {
  const unsigned long keysym = vk_to_keysym(vk, (flags & KEY_EVENT_EXTENDEDKEY) != 0);
  if (!keysym) return;
  std::lock_guard<std::mutex> lock(g_display_lock);
  if (!g_display) return;
  const KeyCode code = XKeysymToKeycode(g_display, keysym);
  if (code == 0) return;  // the server's keymap lacks the key
  const Bool press = (flags & KEY_EVENT_KEYUP) ? False : True;
  XTestFakeKeyEvent(g_display, code, press, CurrentTime);
  XFlush(g_display);
}

const KeySink kXTestSink{xtest_scan_code, xtest_send};

}  // namespace

const KeySink& xtest_key_sink() { return kXTestSink; }

bool xtest_keys_open() {
  std::lock_guard<std::mutex> lock(g_display_lock);
  if (g_display) return true;
  Display* display = open_x_display();
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return false;
  }
  g_display = display;
  return true;
}

void xtest_keys_close() {
  std::lock_guard<std::mutex> lock(g_display_lock);
  if (!g_display) return;
  XCloseDisplay(g_display);
  g_display = nullptr;
}
