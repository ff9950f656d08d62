// Linux backend: the XTest extension on the X display named by DISPLAY
// (pointer_sink_linux.cpp chooses between it and uinput). One connection of
// its own, used under g_lock. An X server that goes away costs the sink its
// connection, never the process: it is logged, and the sink connects again
// on a later event (at most once a second) once a server is back.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <mutex>

#include "log_printf.h"
#include "pointer_sink_xtest.h"
#include "x_display.h"

namespace {

constexpr auto kReconnectPause = std::chrono::seconds(1);

std::mutex g_lock;
Display* g_display = nullptr;
bool g_wanted = false;  // opened and not closed: reconnect when lost
std::chrono::steady_clock::time_point g_last_attempt{};
int g_wheel_rest_x = 0, g_wheel_rest_y = 0;

bool connect_locked() {
  Display* display = open_x_display();
  if (!display) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    close_x_display(display);
    return false;
  }
  g_display = display;
  g_wheel_rest_x = g_wheel_rest_y = 0;
  return true;
}

void drop_locked() {
  if (!g_display) return;
  close_x_display(g_display);
  g_display = nullptr;
}

// The connection for the next event: reconnects after a loss, not more often
// than once a pause.
Display* display_locked() {
  // open_x_display's handlers keep a broken connection from ending the
  // process and mark it lost.
  const bool lost = g_display && x_display_lost(g_display);
  if (g_display && !lost) return g_display;
  if (lost) {
    LogPrintf("指针: X显示连接已断开, 稍后重连\n");
    drop_locked();
  }
  if (!g_wanted) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (g_last_attempt != std::chrono::steady_clock::time_point{} && now - g_last_attempt < kReconnectPause)
    return nullptr;
  g_last_attempt = now;
  if (!connect_locked()) return nullptr;
  LogPrintf("指针: 已重新连接X显示\n");
  return g_display;
}

void xtest_move(int dx, int dy) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (Display* display = display_locked()) {
    XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
    XFlush(display);
  }
}

// 0..65535 across the root window's current size (it may have changed since
// the connection was made, so it is asked each time).
void xtest_move_to(int x, int y) {
  std::lock_guard<std::mutex> lock(g_lock);
  Display* display = display_locked();
  if (!display) return;
  const int screen = DefaultScreen(display);
  Window root = 0;
  int rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, RootWindow(display, screen), &root, &rx, &ry, &width, &height, &border, &depth) ||
      width == 0 || height == 0)
    return;
  const long px = (long(x) * long(width - 1) + POINTER_AT_MAX / 2) / POINTER_AT_MAX;
  const long py = (long(y) * long(height - 1) + POINTER_AT_MAX / 2) / POINTER_AT_MAX;
  XTestFakeMotionEvent(display, screen, int(px), int(py), CurrentTime);
  XFlush(display);
}

void xtest_button(int button, bool down) {
  // X numbers them as the page does: 1 left, 2 middle, 3 right.
  if (button < 1 || button > POINTER_BUTTON_COUNT) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (Display* display = display_locked()) {
    XTestFakeButtonEvent(display, unsigned(button), down ? True : False, CurrentTime);
    XFlush(display);
  }
}

// The core protocol's wheel is buttons: 4 up, 5 down, 6 left, 7 right, one
// click a notch; what is not yet a notch waits for the next amount.
void click_notches(Display* display, int* rest, int amount, unsigned negative, unsigned positive) {
  *rest += amount;
  int notches = *rest / POINTER_WHEEL_NOTCH;
  *rest -= notches * POINTER_WHEEL_NOTCH;
  const unsigned button = notches < 0 ? negative : positive;
  for (int n = notches < 0 ? -notches : notches; n > 0; --n) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

void xtest_wheel(int dx, int dy) {
  std::lock_guard<std::mutex> lock(g_lock);
  Display* display = display_locked();
  if (!display) return;
  click_notches(display, &g_wheel_rest_y, dy, 4, 5);
  click_notches(display, &g_wheel_rest_x, dx, 6, 7);
  XFlush(display);
}

const PointerSink kXTestSink{xtest_move, xtest_move_to, xtest_button, xtest_wheel};

}  // namespace

const PointerSink& xtest_pointer_sink() { return kXTestSink; }

bool xtest_pointer_open() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_display) return true;
  if (!connect_locked()) return false;
  g_wanted = true;
  return true;
}

void xtest_pointer_close() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_wanted = false;
  drop_locked();
}
