// The GDI form of the encoder's entry: any device bitmap read back with
// GetDIBits through a device context. (Snapshots of the desktop come from the
// grabber in screen_grabber_win32.cpp.)
#include "screen_capture_win32.h"

#include <cstring>

#include "snapshot_encoder.h"

namespace {

// A device bitmap read through a device context: what the encoder needs of GDI.
class GdiBitmap : public SnapshotBitmap {
 public:
  GdiBitmap(HBITMAP bitmap, HDC dc) : bitmap_(bitmap), dc_(dc) {}

  bool describe(BitmapDescription* description) override {
    BITMAP bm;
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
    if (stride * size_t(d.height) > capacity) return 0;
    return GetDIBits(dc_, bitmap_, 0, UINT(d.height), destination, &info, DIB_RGB_COLORS);
  }

 private:
  HBITMAP bitmap_;
  HDC dc_;
};

}  // namespace

int write_bitmap_jpeg(HBITMAP bitmap, HDC dc) {
  GdiBitmap view(bitmap, dc);
  return write_bitmap_jpeg(static_cast<SnapshotBitmap&>(view));
}
