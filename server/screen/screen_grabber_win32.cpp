// The GDI backend: the desktop window copied with BitBlt into a DIB section
// of the screen's own depth, selected into a memory DC. The desktop's DC, the
// memory DC and the DIB section stay from one grab to the next. A DIB section
// holds the same bytes that GetDIBits of a compatible bitmap would write.
// GDI reports no changes: Live compares the pixels.
#include <windows.h>

#include <chrono>
#include <thread>

#include "screen_grabber.h"

namespace {

class GdiScreenGrabber : public ScreenGrabber {
 public:
  GdiScreenGrabber() = default;
  ~GdiScreenGrabber() override { release(); }
  GdiScreenGrabber(const GdiScreenGrabber&) = delete;
  GdiScreenGrabber& operator=(const GdiScreenGrabber&) = delete;

  bool grab(ScreenImage* out) override {
    if (!screen_dc_) {
      desktop_ = GetDesktopWindow();
      screen_dc_ = GetDC(desktop_);
      if (!screen_dc_) return false;
    }
    RECT rect{};
    GetWindowRect(desktop_, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int depth = GetDeviceCaps(screen_dc_, BITSPIXEL) * GetDeviceCaps(screen_dc_, PLANES);
    if (width != width_ || height != height_ || depth != depth_) {
      drop_section();
      width_ = width;
      height_ = height;
      depth_ = depth;
    }
    *out = ScreenImage{};
    out->width = width_;
    out->height = height_;
    if (width_ <= 0 || height_ <= 0) return false;
    if (depth_ < 16) {
      // A palette display: described, never copied (the encoder refuses it).
      out->bits_per_pixel = uint16_t(depth_ > 0 ? depth_ : 8);
      return true;
    }
    if (!section_ && !make_section()) {
      release();  // the desktop may be gone (a locked or switched session): start afresh
      return false;
    }
    if (!BitBlt(memory_dc_, 0, 0, width_, height_, screen_dc_, rect.left, rect.top, SRCCOPY)) {
      release();
      return false;
    }
    GdiFlush();  // the section's bits are read directly: let GDI finish first
    const ptrdiff_t stride = ((ptrdiff_t(width_) * depth_ + 31) / 32) * 4;
    out->bits_per_pixel = uint16_t(depth_);
    // Bottom-up rows, as a DIB with a positive height has them.
    out->first_row = bits_ + stride * (height_ - 1);
    out->row_step = -stride;
    return true;
  }

  bool wait_for_change(int timeout_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return true;
  }

  bool reports_changes() const override { return false; }

 private:
  bool make_section() {
    if (depth_ != 16 && depth_ != 24 && depth_ != 32) return false;
    if (!memory_dc_) memory_dc_ = CreateCompatibleDC(screen_dc_);
    if (!memory_dc_) return false;
    BITMAPINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width_;
    h.biHeight = height_;  // positive: bottom-up rows
    h.biPlanes = 1;
    h.biBitCount = WORD(depth_);
    h.biCompression = BI_RGB;  // 16 bits: 5-5-5, as GetDIBits gives
    void* bits = nullptr;
    section_ = CreateDIBSection(screen_dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section_ || !bits) {
      if (section_) DeleteObject(section_);
      section_ = nullptr;
      return false;
    }
    bits_ = static_cast<uint8_t*>(bits);
    previous_ = SelectObject(memory_dc_, section_);
    return true;
  }

  void drop_section() {
    if (previous_) SelectObject(memory_dc_, previous_);
    previous_ = nullptr;
    if (section_) DeleteObject(section_);
    section_ = nullptr;
    bits_ = nullptr;
  }

  void release() {
    drop_section();
    if (memory_dc_) DeleteDC(memory_dc_);
    memory_dc_ = nullptr;
    if (screen_dc_) ReleaseDC(desktop_, screen_dc_);
    screen_dc_ = nullptr;
    width_ = height_ = depth_ = 0;
  }

  HWND desktop_ = nullptr;
  HDC screen_dc_ = nullptr;
  HDC memory_dc_ = nullptr;
  HBITMAP section_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<GdiScreenGrabber>(); }
