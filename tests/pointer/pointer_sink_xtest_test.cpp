// The XTest pointer on a real X server: a page's messages move the pointer
// over a window of this test, click it with the right button at the right
// place, and scroll it with the wheel buttons.
// gtest first: Xlib's macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "net_test_support.h"
#include "pointer_messages.h"
#include "pointer_sink.h"
#include "pointer_sink_linux.h"
#include "x_display.h"

namespace {

// A window over the whole screen that takes every pointer event.
class ScreenWindow {
 public:
  ScreenWindow() {
    display_ = open_x_display();
    if (!display_) return;
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(width_), unsigned(height_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XSelectInput(display_, window_, PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent ev;
    do XNextEvent(display_, &ev);
    while (ev.type != MapNotify);
    XSync(display_, False);
  }
  ~ScreenWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The next event of `type` for the window (others are skipped), or false
  // after `ms` milliseconds.
  bool next(int type, XEvent* out, int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      while (XPending(display_)) {
        XNextEvent(display_, out);
        if (out->type == type) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }
  // Where the pointer is now, on the root window.
  void pointer(int* x, int* y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
  }
  // Drops what has arrived so far.
  void drain() {
    XSync(display_, False);
    XEvent ev;
    while (XPending(display_)) XNextEvent(display_, &ev);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
};

class PointerXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY set";
    ASSERT_TRUE(window_.ok());
    ASSERT_TRUE(pointer_sink_open_as(PointerSinkChoice::xtest)) << pointer_sink_chosen_text();
    EXPECT_EQ(std::string(pointer_sink_chosen_text()).rfind("pointer: XTest on display ", 0), 0u);
  }
  void TearDown() override { pointer_sink_close(); }

  ScreenWindow window_;
  PagePointer page_;
};

TEST_F(PointerXTest, AtLandsOnTheScreenAndMovesAreRelative) {
  struct AtCase {
    const char* text;
    int x, y;  // expected, in pixels of the screen
  };
  const int w = window_.width(), h = window_.height();
  const AtCase cases[] = {
      {"pointer at 32768 32768", w / 2, h / 2},
      {"pointer at 0 0", 0, 0},
      {"pointer at 65535 65535", w - 1, h - 1},
      {"pointer at 16384 49152", w / 4, h * 3 / 4},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.text);
    window_.drain();
    ASSERT_TRUE(page_.on_text(c.text));
    XEvent ev;
    ASSERT_TRUE(window_.next(MotionNotify, &ev));
    int x = 0, y = 0;
    window_.pointer(&x, &y);
    EXPECT_NEAR(x, c.x, 1);
    EXPECT_NEAR(y, c.y, 1);
    EXPECT_NEAR(ev.xmotion.x_root, c.x, 1);
    EXPECT_NEAR(ev.xmotion.y_root, c.y, 1);
  }
  XEvent ev;
  window_.drain();
  page_.on_text("pointer at 32768 32768");
  ASSERT_TRUE(window_.next(MotionNotify, &ev));
  int x0 = 0, y0 = 0;
  window_.pointer(&x0, &y0);
  ASSERT_TRUE(page_.on_text("pointer move 25 -13"));
  ASSERT_TRUE(window_.next(MotionNotify, &ev));
  // The server's pointer acceleration is off by default on Xvfb; allow none.
  int x = 0, y = 0;
  window_.pointer(&x, &y);
  EXPECT_EQ(x - x0, 25);
  EXPECT_EQ(y - y0, -13);
}

TEST_F(PointerXTest, ButtonsPressAtThePointerWithTheirNumbers) {
  window_.drain();
  page_.on_text("pointer at 16384 16384");
  XEvent moved;
  ASSERT_TRUE(window_.next(MotionNotify, &moved));
  int px = 0, py = 0;
  window_.pointer(&px, &py);
  for (int button : {1, 2, 3}) {
    SCOPED_TRACE(button);
    const std::string n = std::to_string(button);
    ASSERT_TRUE(page_.on_text("pointer button " + n + " down"));
    ASSERT_TRUE(page_.on_text("pointer button " + n + " up"));
    XEvent press, release;
    ASSERT_TRUE(window_.next(ButtonPress, &press));
    ASSERT_TRUE(window_.next(ButtonRelease, &release));
    EXPECT_EQ(press.xbutton.button, unsigned(button));
    EXPECT_EQ(release.xbutton.button, unsigned(button));
    EXPECT_EQ(press.xbutton.x_root, px);
    EXPECT_EQ(press.xbutton.y_root, py);
  }
}

TEST_F(PointerXTest, WheelNotchesAreButtonsFourToSeven) {
  struct WheelCase {
    const char* text;
    unsigned button;  // 0: no click yet
    int clicks;
  };
  const WheelCase cases[] = {
      {"pointer wheel 0 120", 5, 1},    // down
      {"pointer wheel 0 -240", 4, 2},   // up, two notches
      {"pointer wheel 120 0", 7, 1},    // right
      {"pointer wheel -120 0", 6, 1},   // left
      {"pointer wheel 0 60", 0, 0},     // half a notch waits...
      {"pointer wheel 0 60", 5, 1},     // ...for the other half
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.text);
    window_.drain();
    ASSERT_TRUE(page_.on_text(c.text));
    XEvent ev;
    for (int i = 0; i < c.clicks; ++i) {
      ASSERT_TRUE(window_.next(ButtonPress, &ev));
      EXPECT_EQ(ev.xbutton.button, c.button);
    }
    if (c.clicks == 0) {
      EXPECT_FALSE(window_.next(ButtonPress, &ev, 200));
    }
  }
}

// A private Xvfb on a display number of its own, which the test can take away.
class PrivateX {
 public:
  ~PrivateX() { stop(); }
  bool start() {
    if (name_.empty()) {
      for (int n = 150; n < 250 && name_.empty(); ++n)
        if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0 &&
            access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0)
          name_ = ":" + std::to_string(n);
      if (name_.empty()) return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    return nettest::wait_until(
        [&] {
          Display* d = XOpenDisplay(name_.c_str());
          if (d) XCloseDisplay(d);
          return d != nullptr;
        },
        10000);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// An X server that goes away costs the pointer its connection, never the
// process; once a server is back, the pointer connects again.
TEST(PointerXTestConnection, AVanishedServerIsSurvivedAndReconnected) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  PrivateX x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.name().c_str(), 1);
  nettest::recorder().clear();
  ASSERT_TRUE(pointer_sink_open_as(PointerSinkChoice::xtest));
  PagePointer page;
  EXPECT_TRUE(page.on_text("pointer move 3 3"));
  x.stop();
  // Every kind of event on the dead connection: the process goes on.
  for (const char* text : {"pointer move 1 1", "pointer at 100 100", "pointer button 1 down", "pointer button 1 up",
                           "pointer wheel 0 120"})
    EXPECT_TRUE(page.on_text(text));
  EXPECT_TRUE(nettest::wait_until([] {
    for (const std::string& line : nettest::recorder().log())
      if (line.find("X显示连接已断开") != std::string::npos) return true;
    return false;
  }));
  ASSERT_TRUE(x.start());
  // The pointer tries again at most once a second.
  Display* watcher = XOpenDisplay(x.name().c_str());
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(nettest::wait_until(
      [&] {
        page.on_text("pointer at 16384 16384");  // not the centre, where a new server puts it
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(watcher, DefaultRootWindow(watcher), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return rx == 160 && ry == 120;
      },
      5000));
  XCloseDisplay(watcher);
  bool reconnected = false;
  for (const std::string& line : nettest::recorder().log())
    reconnected |= line.find("已重新连接X显示") != std::string::npos;
  EXPECT_TRUE(reconnected) << testing::PrintToString(nettest::recorder().log());
  pointer_sink_close();
  if (saved)
    setenv("DISPLAY", saved_display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// The choice at start: uinput first (here a node that is missing), then XTest.
TEST(PointerSinkChoice, FallsFromUinputToXTestToNone) {
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(pointer_sink_open_as(PointerSinkChoice::automatic, "/nonexistent/uinput"));
  EXPECT_EQ(std::string(pointer_sink_chosen_text()),
            "pointer injection is unavailable: no X display with the XTEST extension (DISPLAY)\n");
  platform_pointer_sink().move(1, 1);  // dropped quietly
  EXPECT_FALSE(pointer_sink_open_as(PointerSinkChoice::uinput, "/nonexistent/uinput"));
  EXPECT_EQ(std::string(pointer_sink_chosen_text()),
            "pointer injection is unavailable: /nonexistent/uinput: No such file or directory\n");
  if (saved) {
    setenv("DISPLAY", saved_display.c_str(), 1);
    EXPECT_TRUE(pointer_sink_open_as(PointerSinkChoice::automatic, "/nonexistent/uinput"));
    EXPECT_EQ(std::string(pointer_sink_chosen_text()),
              "pointer: XTest on display " + saved_display +
                  " (X clients only; uinput: /nonexistent/uinput: No such file or directory)\n");
  } else {
    unsetenv("DISPLAY");
  }
  pointer_sink_close();
}

}  // namespace
