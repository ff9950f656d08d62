#include "screen_capture.h"

#include <cstring>
#include <mutex>

#include "snapshot_pixels.h"

namespace {

// The snapshot's grabber: kept from one picture request to the next. Picture
// requests already come one at a time; the lock covers release at stop too.
std::mutex g_snapshot_lock;
std::unique_ptr<ScreenGrabber> g_snapshot_grabber;

// A grab and the grabber it came from, as one bitmap.
class OwnedGrab : public SnapshotBitmap {
 public:
  OwnedGrab(std::unique_ptr<ScreenGrabber> grabber, const ScreenImage& image)
      : grabber_(std::move(grabber)), view_(image) {}
  bool describe(BitmapDescription* d) override { return view_.describe(d); }
  int read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) override {
    return view_.read_dib_rows(d, destination, capacity);
  }

 private:
  std::unique_ptr<ScreenGrabber> grabber_;
  GrabbedBitmap view_;
};

}  // namespace

bool GrabbedBitmap::describe(BitmapDescription* d) {
  if (image_.width <= 0 || image_.height <= 0 || image_.bits_per_pixel == 0) return false;
  d->width = image_.width;
  d->height = image_.height;
  d->planes = 1;
  d->bits_per_pixel = image_.bits_per_pixel;
  // A device bitmap keeps its rows word aligned.
  d->bytes_per_row = ((image_.width * image_.bits_per_pixel + 15) / 16) * 2;
  return true;
}

int GrabbedBitmap::read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) {
  if (!image_.has_pixels() || d.width != image_.width || d.height != image_.height ||
      d.bits_per_pixel != image_.bits_per_pixel)
    return 0;
  const size_t stride = dib_row_stride(d.bytes_per_row);
  if (stride * size_t(d.height) > capacity) return 0;
  // Already a bottom-up DIB of this stride (GDI): one copy.
  if (image_.row_step == -ptrdiff_t(stride)) {
    std::memcpy(destination, image_.row(d.height - 1), stride * size_t(d.height));
    return d.height;
  }
  const size_t row_bytes = (size_t(d.width) * d.bits_per_pixel + 7) / 8;
  for (int32_t y = 0; y < d.height; ++y)
    std::memcpy(destination + size_t(d.height - 1 - y) * stride, image_.row(y), row_bytes);
  return d.height;
}

std::unique_ptr<SnapshotBitmap> capture_screen_bitmap() {
  std::unique_ptr<ScreenGrabber> grabber = make_screen_grabber();
  ScreenImage image;
  if (!grabber->grab(&image)) return nullptr;
  return std::make_unique<OwnedGrab>(std::move(grabber), image);
}

void capture_desktop_snapshot() {
  std::lock_guard<std::mutex> lock(g_snapshot_lock);
  if (!g_snapshot_grabber) g_snapshot_grabber = make_screen_grabber();
  ScreenImage image;
  if (!g_snapshot_grabber->grab(&image)) return;
  GrabbedBitmap bitmap(image);
  write_bitmap_jpeg(bitmap);
}

void release_screen_capture() {
  std::lock_guard<std::mutex> lock(g_snapshot_lock);
  g_snapshot_grabber.reset();
  release_snapshot_buffers();
}
