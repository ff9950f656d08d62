/*
 * Covers the X display with one window and can keep its content changing. The constructor stores
 * the picture as the window's background, and the thread started by animate then clears to it and
 * draws a block in every step. They share one connection through g_scene, so only one XScene may
 * exist at a time, and the thread is joined before another call uses that connection.
 */
#include "x_scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop_picture.h"

namespace {

struct SceneDisplay {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
};

SceneDisplay g_scene;

}  // namespace

XScene::XScene() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const int screen = DefaultScreen(d);
  width_ = DisplayWidth(d, screen);
  height_ = DisplayHeight(d, screen);
  Visual* visual = DefaultVisual(d, screen);
  // The picture goes out as 24-bit pixels in 32-bit units, so other visuals are refused; ok_ then
  // stays false although width_ and height_ are set.
  if (DefaultDepth(d, screen) != 24 || visual->c_class != TrueColor) {
    XCloseDisplay(d);
    return;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, unsigned(width_), unsigned(height_), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  // The picture as the window's background: the X server repaints it itself.
  const std::vector<uint32_t> colours = desktop_like_frame(width_, height_);
  // XDestroyImage frees this block along with the image, so it has to come from malloc.
  char* data = static_cast<char*>(std::malloc(colours.size() * 4));
  std::memcpy(data, colours.data(), colours.size() * 4);
  XImage* image = XCreateImage(d, visual, 24, ZPixmap, 0, data, unsigned(width_), unsigned(height_), 32, 0);
  Pixmap pixmap = XCreatePixmap(d, w, unsigned(width_), unsigned(height_), 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(d, w, pixmap);
  // The server keeps the pixmap for as long as the window's background uses it.
  XFreePixmap(d, pixmap);
  XMapRaised(d, w);
  XSync(d, False);
  g_scene = SceneDisplay{d, w, gc};
  ok_ = true;
}

XScene::~XScene() {
  animate(false);
  if (!ok_) return;
  XFreeGC(g_scene.display, g_scene.gc);
  XDestroyWindow(g_scene.display, g_scene.window);
  XCloseDisplay(g_scene.display);
  g_scene = SceneDisplay{};
}

void XScene::animate(bool on, int period_ms) {
  if (!ok_) return;
  // A joinable thread_ means drawing is on: a second start changes nothing, not even the period.
  if (on && !thread_.joinable()) {
    drawing_ = true;
    thread_ = std::thread([this, period_ms] { run(period_ms); });
  } else if (!on && thread_.joinable()) {
    drawing_ = false;
    thread_.join();
    // Back to the picture alone, then still.
    XClearWindow(g_scene.display, g_scene.window);
    XSync(g_scene.display, False);
  }
}

void XScene::run(int period_ms) {
  Display* d = g_scene.display;
  unsigned step = 0;
  while (drawing_) {
    // A 480x270 block sliding across, its colour changing every step, and
    // the window's own picture restored where it was.
    const int bw = width_ / 4, bh = height_ / 4;
    // At 1920x1080 the block's corner wraps at 1440 and 810 pixels, so step 90 brings both back to
    // 0.
    const int x = int((step * 16) % unsigned(width_ - bw)), y = int((step * 9) % unsigned(height_ - bh));
    // Zero width and height reach to the window's far edges, so this clears all of it.
    XClearArea(d, g_scene.window, 0, 0, 0, 0, False);
    XSetForeground(d, g_scene.gc, (step * 2654435761u) & 0xFFFFFF);
    XFillRectangle(d, g_scene.window, g_scene.gc, x, y, unsigned(bw), unsigned(bh));
    XSync(d, False);
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
  }
}
