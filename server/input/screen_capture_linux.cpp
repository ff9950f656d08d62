// Desktop copies from the X display: the root window, through a shared memory
// image where the server offers one (XShm), else XGetImage. The copy reaches
// the encoder as a 32 bits-per-pixel bottom-up bitmap, like a GDI DIB.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "screen_capture.h"
#include "snapshot_pixels.h"
#include "x_display.h"

namespace {

// XShmAttach reports failure (a remote or sandboxed server) as an X error,
// whose default handler ends the process. The handler is process-wide, so it
// is swapped under a lock and passes other connections' errors on.
std::mutex g_error_handler_lock;
Display* g_attaching = nullptr;
bool g_attach_failed = false;
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;

int attach_error_handler(Display* display, XErrorEvent* event) {
  if (display == g_attaching) {
    g_attach_failed = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Bit position and width of a channel mask.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  // The channel's bits at the top of a byte, zeros below (as GDI gives 5-5-5).
  uint8_t byte(unsigned long pixel) const {
    if (!bits) return 0;
    const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    return bits >= 8 ? uint8_t(v >> (bits - 8)) : uint8_t(v << (8 - bits));
  }
};

class XRootCopy : public SnapshotBitmap {
 public:
  XRootCopy() {
    display_ = open_x_display();
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root, &attributes)) return;
    width_ = attributes.width;
    height_ = attributes.height;
    depth_ = attributes.depth;
    true_colour_ = attributes.visual && attributes.visual->c_class == TrueColor;
    if (!true_colour_ || depth_ < 16) return;  // refused by describe(), no copy needed
    if (!grab_shared(root, attributes)) {
      image_ = XGetImage(display_, root, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
    }
  }

  ~XRootCopy() override {
    if (image_) XDestroyImage(image_);  // with shared memory the data pointer is shmaddr
    if (shm_attached_) XShmDetach(display_, &shm_);
    if (display_) XSync(display_, False);
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    if (display_) XCloseDisplay(display_);
  }

  XRootCopy(const XRootCopy&) = delete;
  XRootCopy& operator=(const XRootCopy&) = delete;

  bool describe(BitmapDescription* d) override {
    if (!display_ || width_ <= 0 || height_ <= 0) return false;
    d->width = width_;
    d->height = height_;
    d->planes = 1;
    if (!true_colour_ || depth_ < 16) {
      // A palette display: the encoder refuses it, as it refuses GDI's.
      d->bits_per_pixel = uint16_t(depth_ < 16 ? depth_ : 8);
      d->bytes_per_row = ((width_ * d->bits_per_pixel + 15) / 16) * 2;
      return true;
    }
    d->bits_per_pixel = 32;
    d->bytes_per_row = width_ * 4;
    return image_ != nullptr;
  }

  int read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) override {
    if (!image_ || d.bits_per_pixel != 32 || d.width != width_ || d.height != height_) return 0;
    const size_t row_bytes = size_t(width_) * 4;
    if (row_bytes * size_t(height_) > capacity) return 0;
    const bool bgrx = image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
                      image_->red_mask == 0xFF0000 && image_->green_mask == 0xFF00 &&
                      image_->blue_mask == 0xFF;
    const Channel red(image_->red_mask), green(image_->green_mask), blue(image_->blue_mask);
    for (int y = 0; y < height_; ++y) {
      uint8_t* out = destination + size_t(height_ - 1 - y) * row_bytes;  // bottom-up
      if (bgrx) {
        std::memcpy(out, image_->data + size_t(y) * image_->bytes_per_line, row_bytes);
        continue;
      }
      for (int x = 0; x < width_; ++x) {
        const unsigned long p = XGetPixel(image_, x, y);
        out[4 * x] = blue.byte(p);
        out[4 * x + 1] = green.byte(p);
        out[4 * x + 2] = red.byte(p);
        out[4 * x + 3] = 0;
      }
    }
    return height_;
  }

 private:
  bool grab_shared(Window root, const XWindowAttributes& attributes) {
    if (!XShmQueryExtension(display_)) return false;
    shm_.shmid = -1;
    shm_.shmaddr = nullptr;
    XImage* image = XShmCreateImage(display_, attributes.visual, unsigned(depth_), ZPixmap, nullptr,
                                    &shm_, unsigned(width_), unsigned(height_));
    if (!image) return false;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    shm_.shmaddr = image->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    bool attached = false;
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
      std::lock_guard<std::mutex> lock(g_error_handler_lock);
      g_attaching = display_;
      g_attach_failed = false;
      g_previous_handler = XSetErrorHandler(attach_error_handler);
      attached = XShmAttach(display_, &shm_) && (XSync(display_, False), !g_attach_failed);
      XSetErrorHandler(g_previous_handler);
      g_attaching = nullptr;
    }
    // Marked for removal now: the segment goes away with the last detach,
    // even if this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || !XShmGetImage(display_, root, image, 0, 0, AllPlanes)) {
      if (attached) XShmDetach(display_, &shm_);
      image->data = nullptr;
      XDestroyImage(image);
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      return false;
    }
    shm_attached_ = true;
    image_ = image;
    return true;
  }

  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  int width_ = 0;
  int height_ = 0;
  int depth_ = 0;
  bool true_colour_ = false;
};

}  // namespace

std::unique_ptr<SnapshotBitmap> capture_screen_bitmap() {
  auto copy = std::make_unique<XRootCopy>();
  BitmapDescription d;
  if (!copy->describe(&d)) return nullptr;
  return copy;
}

void capture_desktop_snapshot() {
  std::unique_ptr<SnapshotBitmap> screen = capture_screen_bitmap();
  if (screen) write_bitmap_jpeg(*screen);
}
