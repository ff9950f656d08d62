// A real copy of the X display: windows of known colours over the whole
// screen, snapshot, and the decoded JPEG must show them upright.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

#include "picture_test_support.h"
#include "x_display.h"
#include "screen_capture.h"
#include "snapshot_encoder.h"

namespace {

// Exact in 8-8-8, 5-6-5 and 5-5-5 displays alike.

struct Area {
  int x, y, w, h;
  uint32_t colour;
};

// Two upper quarters and a lower half, each in a colour of its own, so an upside-down or mirrored
// picture puts a wrong colour at a probe. The object borrows the display, which must stay open
// until the destructor has destroyed the windows.
class KnownScreen {
 public:
  explicit KnownScreen(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    // The right and lower areas take what halving leaves over, so odd sizes leave no gap: a width
    // of 1367 gives 683 and 684.
    const Area areas[] = {{0, 0, width / 2, height / 2, kKnownTopLeft},
                          {width / 2, 0, width - width / 2, height / 2, kKnownTopRight},
                          {0, height / 2, width, height - height / 2, kKnownBottom}};
    for (const Area& a : areas) {
      XColor colour{};
      // X colour channels have 16 bits; times 257 maps 0xFF to 65535 exactly.
      colour.red = uint16_t(((a.colour >> 16) & 0xFF) * 257);
      colour.green = uint16_t(((a.colour >> 8) & 0xFF) * 257);
      colour.blue = uint16_t((a.colour & 0xFF) * 257);
      // Fills in colour.pixel, the value the window background needs below.
      XAllocColor(display, DefaultColormap(display, screen), &colour);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;  // no window manager may move it
      attributes.background_pixel = colour.pixel;
      Window w = XCreateWindow(display, RootWindow(display, screen), a.x, a.y, unsigned(a.w),
                               unsigned(a.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &attributes);
      XMapRaised(display, w);
      windows_.push_back(w);
    }
    // Requests are buffered in the client; this sends them and waits until the server has handled
    // them.
    XSync(display, False);
  }
  ~KnownScreen() {
    for (Window w : windows_) XDestroyWindow(display_, w);
    XSync(display_, False);
  }
  void raise() {
    for (Window w : windows_) XRaiseWindow(display_, w);
    XSync(display_, False);
  }
  int width = 0;
  int height = 0;

 private:
  Display* display_;
  std::vector<Window> windows_;
};

TEST(ScreenCapture, SnapshotOfTheXDisplayIsUprightAndFullSize) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
  Display* display = open_x_display();
  ASSERT_NE(display, nullptr) << "cannot open " << name;
  {
    // The inner block ends the windows before XCloseDisplay, since their destructor still uses the
    // connection.
    KnownScreen screen(display);
    ScopedWorkDir dir;

    auto copy = capture_screen_bitmap();
    ASSERT_NE(copy, nullptr);
    BitmapDescription d;
    ASSERT_TRUE(copy->describe(&d));
    EXPECT_EQ(d.bits_per_pixel, 32);
    EXPECT_EQ(d.width, screen.width);
    EXPECT_EQ(d.height, screen.height);
    copy.reset();

    // Other programs on a shared test display may cover a window for a
    // moment; a wrong picture of an unchanged screen would stay wrong.
    DecodedJpeg jpeg;
    for (int attempt = 0; attempt < 3; ++attempt) {
      screen.raise();
      capture_desktop_snapshot();
      jpeg = decode_jpeg_file(SNAPSHOT_FILE_NAME);
      // A snapshot that cannot be decoded fails at once; only wrong colours are tried again.
      ASSERT_TRUE(jpeg.ok);
      // One probe in the middle of each area: on 1920x1080 they are (480,270), (1440,270) and
      // (960,810). The tolerance of 12 leaves room for JPEG loss.
      if (colour_near(jpeg.at(screen.width / 4, screen.height / 4), kKnownTopLeft, 12) &&
          colour_near(jpeg.at(3 * screen.width / 4, screen.height / 4), kKnownTopRight, 12) &&
          colour_near(jpeg.at(screen.width / 2, 3 * screen.height / 4), kKnownBottom, 12))
        break;
    }
    // Runs after a match and after three misses alike, so the last picture is the one judged.
    expect_known_screen(jpeg, screen.width, screen.height);
  }
  XCloseDisplay(display);
}

}  // namespace
