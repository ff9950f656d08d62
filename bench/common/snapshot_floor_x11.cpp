#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "screen_capture.h"
#include "snapshot_encoder.h"
#include "snapshot_floor.h"

struct SnapshotFloor::State {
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


SnapshotFloor::SnapshotFloor() : state_(std::make_unique<State>()) {}
SnapshotFloor::~SnapshotFloor() = default;
bool SnapshotFloor::open() { return state_->open(); }
bool SnapshotFloor::snapshot() { return state_->snapshot(); }
const char* SnapshotFloor::description() { return "persistent XShmGetImage + same encode"; }
