// The XTest sink on a real X server: a window of this test takes the focus
// and must receive the keys the sink injects, with the expected keysyms.
// gtest first: Xlib's macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "key_sink.h"
#include "key_sink_linux.h"
#include "key_sink_xtest.h"
#include "log_printf.h"
#include "private_x_server.h"
#include "vk_to_keysym.h"
#include "x_display.h"

namespace {

constexpr uint32_t PRESS = KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE;
constexpr uint32_t PRESS_EXTENDED = KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDEDKEY;

class FocusedWindow {
 public:
  FocusedWindow() {
    display_ = open_x_display();
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent ev;
    do XNextEvent(display_, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    close_x_display(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The next key event for the window, or false after `ms` milliseconds.
  bool next_key_event(XKeyEvent* out, int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) {
          *out = ev.xkey;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct KeyCase {
  uint16_t vk;
  uint32_t flags;
  KeySym expected;
};

TEST(KeySinkXTest, InjectedKeysReachTheFocusedWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY set";
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(key_sink_open_as(KeySinkChoice::xtest)) << key_sink_unavailable_text();

  const KeyCase cases[] = {
      {'A', PRESS, XK_a},
      {'7', PRESS, XK_7},
      {0x70 /* F1 */, PRESS, XK_F1},
      {0x0D /* RETURN */, PRESS, XK_Return},
      {0x0D, PRESS_EXTENDED, XK_KP_Enter},
      {0x11 /* CONTROL */, PRESS, XK_Control_L},
      {0x11, PRESS_EXTENDED, XK_Control_R},
      {0x25 /* LEFT */, PRESS_EXTENDED, XK_Left},
      {0x6B /* ADD */, PRESS, XK_KP_Add},
      {0xBA /* OEM_1 */, PRESS, XK_semicolon},
  };
  const KeySink& sink = platform_key_sink();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE("vk " + std::to_string(c.vk) + " flags " + std::to_string(c.flags));
    sink.send(c.vk, sink.scan_code(c.vk), c.flags);
    sink.send(c.vk, sink.scan_code(c.vk), c.flags | KEY_EVENT_KEYUP);
    XKeyEvent press{}, release{};
    ASSERT_TRUE(window.next_key_event(&press));
    ASSERT_TRUE(window.next_key_event(&release));
    EXPECT_EQ(press.type, KeyPress);
    EXPECT_EQ(release.type, KeyRelease);
    EXPECT_EQ(release.keycode, press.keycode);
    EXPECT_EQ(XLookupKeysym(&press, 0), c.expected);
  }
  key_sink_close();
}

TEST(KeySinkXTest, UnknownCodesInjectNothing) {
  EXPECT_EQ(vk_to_keysym(0x07, false), 0u);  // reserved
  EXPECT_EQ(vk_to_keysym(0xFF, true), 0u);
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY set";
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(key_sink_open_as(KeySinkChoice::xtest));
  platform_key_sink().send(0x07, 0, PRESS);
  XKeyEvent ev{};
  EXPECT_FALSE(window.next_key_event(&ev, 200));
  key_sink_close();
}

TEST(KeySinkXTest, NoDisplayMeansUnavailable) {
  // An unreachable display: the sink reports it and drops events quietly.
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  key_sink_close();
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(key_sink_open_as(KeySinkChoice::xtest));
  EXPECT_EQ(std::string(key_sink_unavailable_text()),
            "keyboard injection is unavailable: no X display with the XTEST extension (DISPLAY)\n");
  platform_key_sink().send('A', platform_key_sink().scan_code('A'), PRESS);
  if (saved)
    setenv("DISPLAY", saved_display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void record_line(const char* text) {
  std::lock_guard<std::mutex> g(g_lines_lock);
  g_lines.emplace_back(text);
}
std::vector<std::string> lines() {
  std::lock_guard<std::mutex> g(g_lines_lock);
  return g_lines;
}

// A press and a release of a key through the sink.
void type(uint16_t vk) {
  const KeySink& sink = platform_key_sink();
  sink.send(vk, sink.scan_code(vk), PRESS);
  sink.send(vk, sink.scan_code(vk), PRESS | KEY_EVENT_KEYUP);
}
void type_a() { type('A'); }

// The X server going away costs the sink its connection, never the process
// (Xlib's own handler would end it at the first key): one line, keys dropped
// meanwhile, and the keys after the server is back reach it again.
TEST(KeySinkXTest, SurvivesTheXServerGoingAwayAndConnectsAgainWhenItIsBack) {
  if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  PrivateXServer server("320x200x24", 180);
  ASSERT_TRUE(server.running());
  ScopedDisplayName display(server.name());
  set_log_sink(record_line);
  ASSERT_TRUE(key_sink_open_as(KeySinkChoice::xtest, "/nonexistent/uinput"));
  xtest_keys_set_retry_gap(0);
  // The first XTest event makes the server announce a keyboard change to
  // every client, the sink's connection included, which reads none of it.
  type('B');
  {
    FocusedWindow window;
    ASSERT_TRUE(window.ok());
    type_a();
    XKeyEvent ev{};
    ASSERT_TRUE(window.next_key_event(&ev));
    EXPECT_EQ(XLookupKeysym(&ev, 0), static_cast<KeySym>(XK_a));
  }

  const int number = server.number();
  server.stop();
  // Still here, for keys whose keycode was looked up before and for new ones.
  for (uint16_t vk : {uint16_t('A'), uint16_t('B'), uint16_t('Q'), uint16_t(0x70) /* F1 */, uint16_t('A')}) type(vk);
  const std::string gone = "keyboard injection is unavailable: the X display " + server.name() +
                           " went away; keys are dropped until it is back\n";
  EXPECT_EQ(lines(), std::vector<std::string>{gone});

  ASSERT_TRUE(server.start(number, "320x200x24"));
  {
    FocusedWindow window;
    ASSERT_TRUE(window.ok());
    type_a();
    XKeyEvent ev{};
    ASSERT_TRUE(window.next_key_event(&ev)) << "no key after the server came back";
    EXPECT_EQ(ev.type, KeyPress);
    EXPECT_EQ(XLookupKeysym(&ev, 0), static_cast<KeySym>(XK_a));
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{gone, "keyboard: XTest on display " + server.name() + " again\n"}));

  key_sink_close();
  xtest_keys_set_retry_gap(1000);
  set_log_sink(nullptr);
}

// The choice at start: uinput first (here a node that is missing or is not
// uinput), then XTest, else the unavailable line; a forced choice tries only
// its own sink.
TEST(KeySinkChoice, FallsFromUinputToXTestToNone) {
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  const std::string no_x = "keyboard injection is unavailable: no X display with the XTEST extension (DISPLAY)\n";
  struct Case {
    const char* name;
    KeySinkChoice choice;
    const char* uinput;
    bool display;
    bool opened;
    std::string text;  // the line, or its start when it ends with "*"
  };
  const Case cases[] = {
      {"no uinput, no display", KeySinkChoice::automatic, "/nonexistent/uinput", false, false, no_x},
      {"not a uinput node, no display", KeySinkChoice::automatic, "/dev/null", false, false,
       no_x + "keyboard injection is unavailable: /dev/null: creating the keyboard failed: *"},
      {"forced uinput, missing", KeySinkChoice::uinput, "/nonexistent/uinput", true, false,
       "keyboard injection is unavailable: /nonexistent/uinput: No such file or directory\n"},
      {"no uinput, display", KeySinkChoice::automatic, "/nonexistent/uinput", true, true,
       "keyboard: XTest on display " + saved_display +
           " (X clients only; uinput: /nonexistent/uinput: No such file or directory)\n"},
      {"forced XTest", KeySinkChoice::xtest, "/nonexistent/uinput", true, true,
       "keyboard: XTest on display " + saved_display + " (X clients only)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.display && !saved) continue;  // needs the test display
    setenv("DISPLAY", c.display ? saved_display.c_str() : ":9999", 1);
    EXPECT_EQ(key_sink_open_as(c.choice, c.uinput), c.opened);
    const std::string text = key_sink_chosen_text();
    if (!c.text.empty() && c.text.back() == '*') {
      EXPECT_EQ(text.substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1));
    } else {
      EXPECT_EQ(text, c.text);
    }
    key_sink_close();
  }
  if (saved)
    setenv("DISPLAY", saved_display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
