// Desktop copies through GDI: BitBlt of the desktop window into a compatible
// bitmap, read back with GetDIBits.
#include "screen_capture_win32.h"

#include <cstring>

#include "screen_capture.h"

namespace {

// A device bitmap read through a device context: what the encoder needs of GDI.
class GdiBitmap : public SnapshotBitmap {
 public:
  // Borrows both handles: this class frees neither, so they must outlive it.
  GdiBitmap(HBITMAP bitmap, HDC dc) : bitmap_(bitmap), dc_(dc) {}

  bool describe(BitmapDescription* description) override {
    BITMAP bm;
    // GetObjectW gives 0 for a null handle, so a copy whose bitmap could not be created is
    // reported as false here.
    if (GetObjectW(bitmap_, sizeof bm, &bm) == 0) return false;
    description->width = bm.bmWidth;
    description->height = bm.bmHeight;
    description->bytes_per_row = bm.bmWidthBytes;
    description->planes = bm.bmPlanes;
    description->bits_per_pixel = bm.bmBitsPixel;
    return true;
  }

  int read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) override {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = d.width;
    h.biHeight = d.height;  // positive: bottom-up rows
    h.biPlanes = d.planes;
    h.biBitCount = d.bits_per_pixel;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(d.bytes_per_row) * DWORD(d.height);
    // GetDIBits is told no capacity: make sure its rows fit.
    const size_t stride = ((size_t(d.width) * d.bits_per_pixel + 31) / 32) * 4;
    // DIB rows are padded to 4 bytes: 1366 pixels at 24 bits need 4098 bytes, and (32784 + 31) /
    // 32 * 4 makes that 4100. A buffer too small yields 0 rows, the same result as a failed
    // GetDIBits.
    if (stride * size_t(d.height) > capacity) return 0;
    return GetDIBits(dc_, bitmap_, 0, UINT(d.height), destination, &info, DIB_RGB_COLORS);
  }

 private:
  HBITMAP bitmap_;
  HDC dc_;
};

// One copy of the desktop: the handles are released in the order they must be.
class DesktopCopy : public SnapshotBitmap {
 public:
  DesktopCopy() {
    desktop_ = GetDesktopWindow();
    screen_dc_ = GetDC(desktop_);
    memory_dc_ = CreateCompatibleDC(screen_dc_);
    RECT rect{};
    GetWindowRect(desktop_, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Made to match the screen's context, not memory_dc_: a new memory context holds a 1x1
    // monochrome bitmap, and matching that would lose the colours.
    bitmap_ = CreateCompatibleBitmap(screen_dc_, width, height);
    if (memory_dc_ && bitmap_) {
      // The context's original bitmap is remembered because the destructor has to select it back.
      previous_ = SelectObject(memory_dc_, bitmap_);
      // The pixels are taken here, once; later reads return this moment however the screen
      // changes.
      BitBlt(memory_dc_, 0, 0, width, height, screen_dc_, rect.left, rect.top, SRCCOPY);
    }
    read_dc_ = GetDC(desktop_);
  }

  ~DesktopCopy() override {
    // GDI does not delete a bitmap that is still selected into a context, so the original goes
    // back first and bitmap_ is deleted last. The null checks cover constructor steps that failed.
    if (previous_) SelectObject(memory_dc_, previous_);
    if (memory_dc_) DeleteDC(memory_dc_);
    if (read_dc_) ReleaseDC(desktop_, read_dc_);
    if (screen_dc_) ReleaseDC(desktop_, screen_dc_);
    if (bitmap_) DeleteObject(bitmap_);
  }

  // A second object with the same handles would release them twice.
  DesktopCopy(const DesktopCopy&) = delete;
  DesktopCopy& operator=(const DesktopCopy&) = delete;

  bool describe(BitmapDescription* description) override {
    // A short-lived view does the GDI work; ownership of the handles stays with this object.
    return GdiBitmap(bitmap_, read_dc_).describe(description);
  }
  int read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) override {
    return GdiBitmap(bitmap_, read_dc_).read_dib_rows(d, destination, capacity);
  }

 private:
  HWND desktop_ = nullptr;
  HDC screen_dc_ = nullptr;
  HDC memory_dc_ = nullptr;
  HDC read_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

int write_bitmap_jpeg(HBITMAP bitmap, HDC dc) {
  // The view only borrows the handles, so the caller still has to free them.
  GdiBitmap view(bitmap, dc);
  return write_bitmap_jpeg(static_cast<SnapshotBitmap&>(view));
}

std::unique_ptr<SnapshotBitmap> capture_screen_bitmap() {
  return std::make_unique<DesktopCopy>();
}

void capture_desktop_snapshot() {
  std::unique_ptr<SnapshotBitmap> screen = capture_screen_bitmap();
  if (screen) write_bitmap_jpeg(*screen);
}
