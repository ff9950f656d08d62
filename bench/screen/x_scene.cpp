#include "x_scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop_picture.h"
#include "screen_capture.h"
#include "snapshot_encoder.h"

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
  char* data = static_cast<char*>(std::malloc(colours.size() * 4));
  std::memcpy(data, colours.data(), colours.size() * 4);
  XImage* image = XCreateImage(d, visual, 24, ZPixmap, 0, data, unsigned(width_), unsigned(height_), 32, 0);
  Pixmap pixmap = XCreatePixmap(d, w, unsigned(width_), unsigned(height_), 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(d, w, pixmap);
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
    const int x = int((step * 16) % unsigned(width_ - bw)), y = int((step * 9) % unsigned(height_ - bh));
    XClearArea(d, g_scene.window, 0, 0, 0, 0, False);
    XSetForeground(d, g_scene.gc, (step * 2654435761u) & 0xFFFFFF);
    XFillRectangle(d, g_scene.window, g_scene.gc, x, y, unsigned(bw), unsigned(bh));
    XSync(d, False);
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
  }
}

struct MinimalShmLoop::State {
  ~State() {
    if (attached_) XShmDetach(display_, &shm_);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (shm_.shmaddr) shmdt(shm_.shmaddr);
    if (display_) XCloseDisplay(display_);
  }

  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_ || !XShmQueryExtension(display_)) return false;
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)),
                             ZPixmap, nullptr, &shm_, unsigned(DisplayWidth(display_, screen)),
                             unsigned(DisplayHeight(display_, screen)));
    if (!image_ || image_->bits_per_pixel != 32) return false;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    shm_.readOnly = False;
    attached_ = XShmAttach(display_, &shm_);
    XSync(display_, False);
    return attached_;
  }

  bool snapshot() {
    if (!XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)) return false;
    ScreenImage image;
    image.width = image_->width;
    image.height = image_->height;
    image.bits_per_pixel = 32;
    image.first_row = reinterpret_cast<const uint8_t*>(image_->data);
    image.row_step = image_->bytes_per_line;
    GrabbedBitmap bitmap(image);
    return write_bitmap_jpeg(bitmap) == 1;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
};


MinimalShmLoop::MinimalShmLoop() : state_(std::make_unique<State>()) {}
MinimalShmLoop::~MinimalShmLoop() = default;
bool MinimalShmLoop::open() { return state_->open(); }
bool MinimalShmLoop::snapshot() { return state_->snapshot(); }
