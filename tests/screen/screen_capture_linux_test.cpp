// A real copy of the X display: windows of known colours over the whole
// screen, snapshot, and the decoded JPEG must show them upright.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "picture_test_support.h"
#include "private_x_server.h"
#include "x_display.h"
#include "screen_capture.h"
#include "screen_grabber.h"
#include "screen_grabber_linux.h"
#include "snapshot_encoder.h"

namespace {

// These tests copy an X display, also when they run inside a Wayland session.
[[maybe_unused]] const bool kX11Chosen = (screen_source_choose(ScreenSourceChoice::x11), true);

// Exact in 8-8-8, 5-6-5 and 5-5-5 displays alike.

struct Area {
  int x, y, w, h;
  uint32_t colour;
};

class KnownScreen {
 public:
  explicit KnownScreen(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    const Area areas[] = {{0, 0, width / 2, height / 2, kKnownTopLeft},
                          {width / 2, 0, width - width / 2, height / 2, kKnownTopRight},
                          {0, height / 2, width, height - height / 2, kKnownBottom}};
    for (const Area& a : areas) {
      XColor colour{};
      colour.red = uint16_t(((a.colour >> 16) & 0xFF) * 257);
      colour.green = uint16_t(((a.colour >> 8) & 0xFF) * 257);
      colour.blue = uint16_t((a.colour & 0xFF) * 257);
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
      ASSERT_TRUE(jpeg.ok);
      if (colour_near(jpeg.at(screen.width / 4, screen.height / 4), kKnownTopLeft, 12) &&
          colour_near(jpeg.at(3 * screen.width / 4, screen.height / 4), kKnownTopRight, 12) &&
          colour_near(jpeg.at(screen.width / 2, 3 * screen.height / 4), kKnownBottom, 12))
        break;
    }
    expect_known_screen(jpeg, screen.width, screen.height);
  }
  close_x_display(display);
}

// The colour at (x, y) of a grab, 0xRRGGBB.
uint32_t grabbed_colour(const ScreenImage& image, int x, int y) {
  const uint8_t* p = image.row(y) + 4 * x;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

TEST(ScreenGrabber, KeepsItsImageAndSeesEachChange) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
  Display* display = open_x_display();
  ASSERT_NE(display, nullptr);
  auto grabber = make_screen_grabber();
  {
    KnownScreen screen(display);
    ScreenImage first, second;
    bool seen = false;
    for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
      screen.raise();
      ASSERT_TRUE(grabber->grab(&first));
      seen = colour_near(grabbed_colour(first, screen.width / 4, screen.height / 4), kKnownTopLeft, 12);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(first.width, screen.width);
    EXPECT_EQ(first.height, screen.height);
    EXPECT_EQ(first.bits_per_pixel, 32);
    ASSERT_TRUE(grabber->grab(&second));
    // Same image memory: nothing was made again for the second grab.
    EXPECT_EQ(second.first_row, first.first_row);
  }
  // The known windows are gone: the same image shows what lies beneath now.
  ScreenImage after;
  ASSERT_TRUE(grabber->grab(&after));
  close_x_display(display);
  EXPECT_FALSE(colour_near(grabbed_colour(after, after.width / 4, after.height / 4), kKnownTopLeft, 12) &&
               colour_near(grabbed_colour(after, after.width / 2, 3 * after.height / 4), kKnownBottom, 12));
}

TEST(ScreenGrabber, HearsOfDamageAndOfNothingWhenTheScreenIsStill) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
  auto grabber = make_screen_grabber();
  ScreenImage image;
  ASSERT_TRUE(grabber->grab(&image));
  if (!grabber->reports_changes()) GTEST_SKIP() << "the X server has no DAMAGE extension";
  for (int i = 0; i < 20 && grabber->wait_for_change(50); ++i) {
  }  // whatever was drawn before
  Display* display = open_x_display();
  ASSERT_NE(display, nullptr);
  {
    KnownScreen screen(display);  // maps windows: damage
    EXPECT_TRUE(grabber->wait_for_change(2000));
    ASSERT_TRUE(grabber->grab(&image));
  }
  close_x_display(display);
  EXPECT_TRUE(grabber->wait_for_change(2000));  // the windows went away
}

// The display going away costs the grabber its connection, not the process;
// a display back under the same name, at another size, is grabbed again.
TEST(ScreenGrabber, SurvivesTheDisplayGoingAwayAndFollowsANewSize) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  PrivateXServer server("320x200x24");
  ASSERT_TRUE(server.running());
  const char* previous = std::getenv("DISPLAY");
  const std::string kept = previous ? previous : "";
  setenv("DISPLAY", server.name().c_str(), 1);

  auto grabber = make_screen_grabber();
  ScreenImage image;
  ASSERT_TRUE(grabber->grab(&image));
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 200);

  const int number = server.number();
  server.stop();
  EXPECT_FALSE(grabber->grab(&image));
  EXPECT_FALSE(grabber->grab(&image));  // still none, still running

  ASSERT_TRUE(server.start(number, "400x300x24"));
  bool back = false;
  for (int attempt = 0; attempt < 3 && !back; ++attempt) back = grabber->grab(&image);
  EXPECT_TRUE(back);
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(image.height, 300);
  grabber.reset();
  server.stop();
  if (previous) setenv("DISPLAY", kept.c_str(), 1); else unsetenv("DISPLAY");
}

// The snapshot keeps its grabber between requests and lets go at release;
// a snapshot after the release works as before.
TEST(ScreenCapture, SnapshotsBeforeAndAfterReleaseAreTheSameFile) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
  Display* display = open_x_display();
  ASSERT_NE(display, nullptr);
  {
    KnownScreen screen(display);
    ScopedWorkDir dir;
    std::vector<uint8_t> files[3];
    for (int attempt = 0; attempt < 3; ++attempt) {
      screen.raise();
      capture_desktop_snapshot();
      files[0] = read_whole_file(SNAPSHOT_FILE_NAME);
      capture_desktop_snapshot();
      files[1] = read_whole_file(SNAPSHOT_FILE_NAME);
      release_screen_capture();
      capture_desktop_snapshot();
      files[2] = read_whole_file(SNAPSHOT_FILE_NAME);
      if (files[0] == files[1] && files[1] == files[2]) break;  // nobody drew meanwhile
    }
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[1] == files[2]);
    release_screen_capture();
  }
  close_x_display(display);
}

}  // namespace
