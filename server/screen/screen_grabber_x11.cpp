// The X backend: the root window of the display named by DISPLAY, copied
// through a shared memory image (MIT-SHM) that stays attached between grabs,
// or into a kept image with XGetSubImage where the server offers no shared
// memory. Changes are heard through the DAMAGE extension where the server has it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "screen_grabber.h"
#include "screen_grabber_linux.h"
#include "x_display.h"

namespace {

// Errors on a grabber's connection (a failed XShmAttach on a remote server, a
// screen resized between the size query and the copy) and the loss of the
// connection (the X server ended) are marked on it by the process's X
// handlers (x_display.h) instead of ending the process; the grabber lets go
// of a lost display and tries a new connection at its next grab.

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

class XScreenGrabber : public ScreenGrabber {
 public:
  XScreenGrabber() = default;
  ~XScreenGrabber() override { disconnect(); }
  XScreenGrabber(const XScreenGrabber&) = delete;
  XScreenGrabber& operator=(const XScreenGrabber&) = delete;

  bool grab(ScreenImage* out) override {
    if (lost()) disconnect();
    if (!display_ && !connect()) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes) || lost()) {
      disconnect();
      return false;
    }
    const bool true_colour = attributes.visual && attributes.visual->c_class == TrueColor;
    if (attributes.width != width_ || attributes.height != height_ || attributes.depth != depth_ ||
        true_colour != true_colour_) {
      drop_image();
      width_ = attributes.width;
      height_ = attributes.height;
      depth_ = attributes.depth;
      true_colour_ = true_colour;
      visual_ = attributes.visual;
    }
    *out = ScreenImage{};
    out->width = width_;
    out->height = height_;
    if (!true_colour_ || depth_ < 16) {
      // A palette display: described, never copied (the encoder refuses it).
      out->bits_per_pixel = uint16_t(depth_ < 16 ? depth_ : 8);
      return true;
    }
    if (!image_ && !make_image()) return false;
    x_display_take_error(display_);
    const bool copied = shm_attached_ ? XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)
                                      : XGetSubImage(display_, root_, 0, 0, unsigned(width_), unsigned(height_),
                                                     AllPlanes, ZPixmap, image_, 0, 0) != nullptr;
    if (lost()) {
      disconnect();
      return false;
    }
    if (!copied || x_display_take_error(display_)) {
      // Most likely resized between the size query and the copy: start afresh next time.
      drop_image();
      width_ = height_ = depth_ = 0;
      return false;
    }
    out->bits_per_pixel = 32;
    if (bgrx_) {
      out->first_row = reinterpret_cast<const uint8_t*>(image_->data);
      out->row_step = image_->bytes_per_line;
    } else {
      convert_to_bgrx();
      out->first_row = converted_.data();
      out->row_step = ptrdiff_t(width_) * 4;
    }
    return true;
  }

  bool wait_for_change(int timeout_ms) override {
    if (!display_ || !damage_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      bool damaged = false;
      while (!lost() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event_base_ + XDamageNotify) damaged = true;
      }
      if (lost()) return true;  // the next grab reconnects
      if (damaged) {
        // Emptied before the copy: whatever is drawn after it is heard again.
        XDamageSubtract(display_, damage_, None, None);
        XFlush(display_);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, int(left.count()));
    }
  }

  bool reports_changes() const override { return damage_ != 0; }

 private:
  bool connect() {
    display_ = open_x_display();
    if (!display_) return false;
    root_ = RootWindow(display_, DefaultScreen(display_));
    int error_base = 0;
    if (XDamageQueryExtension(display_, &damage_event_base_, &error_base)) {
      x_display_take_error(display_);
      damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
      XSync(display_, False);
      if (x_display_take_error(display_)) damage_ = 0;
    }
    return true;
  }

  void disconnect() {
    if (!display_) return;
    const bool alive = !lost();
    if (alive && damage_) XDamageDestroy(display_, damage_);
    damage_ = 0;
    drop_image(alive);
    close_x_display(display_);
    display_ = nullptr;
    width_ = height_ = depth_ = 0;
  }

  bool lost() const { return display_ && x_display_lost(display_); }

  bool make_image() {
    if (make_shared_image()) return true;
    // No shared memory: an image of our own that XGetSubImage fills.
    const size_t stride = size_t(width_) * 4;
    char* data = static_cast<char*>(std::malloc(stride * size_t(height_)));
    if (!data) return false;
    image_ = XCreateImage(display_, visual_, unsigned(depth_), ZPixmap, 0, data, unsigned(width_),
                          unsigned(height_), 32, 0);
    if (!image_) {
      std::free(data);
      return false;
    }
    note_layout();
    return true;
  }

  bool make_shared_image() {
    if (!XShmQueryExtension(display_)) return false;
    shm_ = XShmSegmentInfo{};
    shm_.shmid = -1;
    XImage* image = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &shm_,
                                    unsigned(width_), unsigned(height_));
    if (!image) return false;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    void* address = shmat(shm_.shmid, nullptr, 0);
    // Marked for removal now: the segment goes away with the last detach,
    // even if this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      XDestroyImage(image);
      return false;
    }
    shm_.shmaddr = image->data = static_cast<char*>(address);
    shm_.readOnly = False;
    x_display_take_error(display_);
    const bool attached =
        XShmAttach(display_, &shm_) && (XSync(display_, False), !x_display_take_error(display_)) && !lost();
    if (!attached) {
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      return false;
    }
    shm_attached_ = true;
    image_ = image;
    note_layout();
    return true;
  }

  void note_layout() {
    bgrx_ = image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst && image_->red_mask == 0xFF0000 &&
            image_->green_mask == 0xFF00 && image_->blue_mask == 0xFF;
    if (!bgrx_) converted_.resize(size_t(width_) * size_t(height_) * 4);
  }

  void convert_to_bgrx() {
    const Channel red(image_->red_mask), green(image_->green_mask), blue(image_->blue_mask);
    for (int y = 0; y < height_; ++y) {
      uint8_t* out = converted_.data() + size_t(y) * size_t(width_) * 4;
      for (int x = 0; x < width_; ++x) {
        const unsigned long p = XGetPixel(image_, x, y);
        out[4 * x] = blue.byte(p);
        out[4 * x + 1] = green.byte(p);
        out[4 * x + 2] = red.byte(p);
        out[4 * x + 3] = 0;
      }
    }
  }

  void drop_image(bool alive = true) {
    if (shm_attached_) {
      if (alive) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
      }
      image_->data = nullptr;  // the segment is not Xlib's to free
      shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      shm_attached_ = false;
    }
    if (image_) XDestroyImage(image_);
    image_ = nullptr;
    converted_.clear();
    converted_.shrink_to_fit();
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  bool bgrx_ = false;
  std::vector<uint8_t> converted_;
  Damage damage_ = 0;
  int damage_event_base_ = 0;
  int width_ = 0;
  int height_ = 0;
  int depth_ = 0;
  bool true_colour_ = false;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber() { return std::make_unique<XScreenGrabber>(); }
