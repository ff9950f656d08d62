// A copy of the screen that stays ready from one capture to the next: the
// connection to the display, the image the pixels land in and the buffers
// around it are made once and made again only when the screen's size or
// depth changes or the display went away. Each platform has its backend
// (screen_grabber_win32.cpp: screen DC, memory DC and DIB section;
// screen_grabber_linux.cpp: X connection and MIT-SHM image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The pixels of the last grab, valid until the next grab or the grabber's end.
struct ScreenImage {
  int32_t width = 0;
  int32_t height = 0;
  // 32: B, G, R and an unused byte; 24: B, G, R; 16: 5-5-5 words (as a GDI
  // DIB of that depth). Below 16: a palette display, whose pixels are not
  // copied (first_row is null).
  uint16_t bits_per_pixel = 0;
  const uint8_t* first_row = nullptr;  // the top row of the screen
  ptrdiff_t row_step = 0;              // bytes from one row to the one below it (negative: bottom-up)

  const uint8_t* row(int32_t y) const { return first_row + row_step * ptrdiff_t(y); }
  bool has_pixels() const { return first_row && bits_per_pixel >= 16 && width > 0 && height > 0; }
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Copies the screen now. False when no display can be reached (tried again
  // at the next call).
  virtual bool grab(ScreenImage* image) = 0;
  // Waits up to `timeout_ms` for word that the screen changed since the last
  // call; true when it may have. A backend that hears of no changes waits the
  // whole time and says true: its caller compares the pixels instead.
  virtual bool wait_for_change(int timeout_ms) = 0;
  // True when wait_for_change reports real changes (then an unchanged screen
  // costs no grab at all).
  virtual bool reports_changes() const = 0;
};

// The platform's grabber. Connects on the first grab.
std::unique_ptr<ScreenGrabber> make_screen_grabber();
