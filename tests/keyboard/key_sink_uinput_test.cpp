// The uinput keyboard's events, written to a pipe instead of /dev/uinput:
// a held key is one press and one release (no value-2 stream), and nothing
// the phone sends can begin a Magic SysRq command or the console's
// Ctrl+Alt+Del.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "key_sink.h"
#include "key_sink_uinput.h"
#include "key_sink_uinput_testing.h"

namespace {

constexpr uint16_t VK_BACK = 0x08, VK_MENU = 0x12, VK_CONTROL = 0x11, VK_SNAPSHOT = 0x2C, VK_DELETE = 0x2E,
                   VK_DECIMAL = 0x6E, VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_SLEEP = 0x5F;

struct Press {
  uint16_t vk;
  bool down;
  bool extended = false;
};

// A keyboard writing to a pipe; reads back the key events, each checked to
// be followed by its SYN_REPORT.
class PipeKeyboard {
 public:
  PipeKeyboard() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_ = fds[0];
      ok_ = uinput_keys_adopt_for_testing(fds[1]);
      if (!ok_) close(fds[1]);
    }
  }
  ~PipeKeyboard() {
    uinput_keys_close();
    if (read_ >= 0) close(read_);
  }
  bool ok() const { return ok_; }

  void send(const Press& p) {
    uint32_t flags = KEY_EVENT_SCANCODE | (p.extended ? KEY_EVENT_EXTENDEDKEY : KEY_EVENT_UNICODE);
    if (!p.down) flags |= KEY_EVENT_KEYUP;
    uinput_key_sink().send(p.vk, 0, flags);
  }

  // "CODE:VALUE" of each key event, blank-separated.
  std::string events() {
    std::string out;
    input_event e;
    bool key_open = false;
    while (read(read_, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      if (e.type == EV_KEY) {
        EXPECT_FALSE(key_open) << "a key event without its SYN_REPORT";
        out += (out.empty() ? "" : " ") + std::to_string(e.code) + ":" + std::to_string(e.value);
        key_open = true;
      } else {
        EXPECT_EQ(e.type, EV_SYN);
        key_open = false;
      }
      raw_.push_back(e);
    }
    EXPECT_FALSE(key_open);
    return out;
  }
  const std::vector<input_event>& raw() const { return raw_; }

 private:
  int read_ = -1;
  bool ok_ = false;
  std::vector<input_event> raw_;
};

std::string ev(int code, int value) { return std::to_string(code) + ":" + std::to_string(value); }

struct Case {
  const char* name;
  std::vector<Press> presses;
  std::string expected;
};

TEST(UinputKeySink, EventsOfEachSequence) {
  const std::string alt_l = std::to_string(KEY_LEFTALT), alt_r = std::to_string(KEY_RIGHTALT);
  const Case cases[] = {
      {"a held key: one press, no repeats, one release",
       {{VK_BACK, true}, {VK_BACK, true}, {VK_BACK, true}, {VK_BACK, false}},
       ev(KEY_BACKSPACE, 1) + " " + ev(KEY_BACKSPACE, 0)},
      {"a release of a key that is up sends nothing", {{'A', false}, {'A', true}, {'A', false}, {'A', false}},
       ev(KEY_A, 1) + " " + ev(KEY_A, 0)},
      {"PrintScreen alone", {{VK_SNAPSHOT, true}, {VK_SNAPSHOT, false}}, ev(KEY_SYSRQ, 1) + " " + ev(KEY_SYSRQ, 0)},
      {"Alt + PrintScreen + B: Alt is let go around PrintScreen",
       {{VK_MENU, true}, {VK_SNAPSHOT, true}, {'B', true}, {'B', false}, {VK_SNAPSHOT, false}, {VK_MENU, false}},
       ev(KEY_LEFTALT, 1) + " " + ev(KEY_LEFTALT, 0) + " " + ev(KEY_SYSRQ, 1) + " " + ev(KEY_LEFTALT, 1) + " " +
           ev(KEY_B, 1) + " " + ev(KEY_B, 0) + " " + ev(KEY_SYSRQ, 0) + " " + ev(KEY_LEFTALT, 0)},
      {"right Alt (extended) and both Alts",
       {{VK_MENU, true, true}, {VK_LMENU, true}, {VK_SNAPSHOT, true}},
       ev(KEY_RIGHTALT, 1) + " " + ev(KEY_LEFTALT, 1) + " " + ev(KEY_LEFTALT, 0) + " " + ev(KEY_RIGHTALT, 0) +
           " " + ev(KEY_SYSRQ, 1) + " " + ev(KEY_LEFTALT, 1) + " " + ev(KEY_RIGHTALT, 1)},
      {"PrintScreen held, then Alt: no new PrintScreen press",
       {{VK_SNAPSHOT, true}, {VK_RMENU, true}, {VK_SNAPSHOT, true}, {'B', true}},
       ev(KEY_SYSRQ, 1) + " " + ev(KEY_RIGHTALT, 1) + " " + ev(KEY_B, 1)},
      {"Ctrl+Alt+Delete and Ctrl+Alt+keypad-dot are not passed on",
       {{VK_CONTROL, true}, {VK_MENU, true}, {VK_DELETE, true, true}, {VK_DELETE, false, true}, {VK_DECIMAL, true}},
       ev(KEY_LEFTCTRL, 1) + " " + ev(KEY_LEFTALT, 1)},
      {"Ctrl+Delete and Alt+Delete are",
       {{VK_CONTROL, true}, {VK_DELETE, true, true}, {VK_DELETE, false, true}, {VK_CONTROL, false},
        {VK_MENU, true}, {VK_DELETE, true, true}},
       ev(KEY_LEFTCTRL, 1) + " " + ev(KEY_DELETE, 1) + " " + ev(KEY_DELETE, 0) + " " + ev(KEY_LEFTCTRL, 0) + " " +
           ev(KEY_LEFTALT, 1) + " " + ev(KEY_DELETE, 1)},
      {"Sleep is no key of ours", {{VK_SLEEP, true}, {VK_SLEEP, false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    for (const Press& p : c.presses) keyboard.send(p);
    EXPECT_EQ(keyboard.events(), c.expected);
  }
}

// The kernel's SysRq handler as it follows one keyboard (drivers/tty/sysrq.c):
// an Alt press remembers that Alt, its release forgets it (and ends a
// command begun with it); a KEY_SYSRQ press while an Alt is remembered
// begins a command, and the next key pressed then names it.
class SysrqModel {
 public:
  void feed(const input_event& e) {
    if (e.type != EV_KEY) return;
    if (e.code == KEY_LEFTALT || e.code == KEY_RIGHTALT) {
      if (e.value == 0) {
        if (active_ && e.code == alt_use_) active_ = false;
        alt_ = 0;
      } else if (e.value != 2) {
        alt_ = e.code;
      }
    } else if (e.code == KEY_SYSRQ) {
      if (e.value == 1 && alt_ != 0) {
        active_ = true;
        alt_use_ = alt_;
      }
    } else if (active_ && e.value == 1) {
      ++commands_;
    }
  }
  bool active() const { return active_; }
  int commands() const { return commands_; }

 private:
  uint16_t alt_ = 0, alt_use_ = 0;
  bool active_ = false;
  int commands_ = 0;
};

// Random phones pressing and releasing Alts, Control, PrintScreen, Delete
// and letters in any order: the SysRq handler never begins a command, and
// no key stays down after everything was released.
TEST(UinputKeySink, NoSequenceBeginsASysrqCommand) {
  const Press keys[] = {{VK_MENU, true}, {VK_MENU, true, true}, {VK_LMENU, true}, {VK_RMENU, true},
                        {VK_SNAPSHOT, true}, {VK_CONTROL, true}, {VK_DELETE, true, true}, {'B', true},
                        {'S', true}, {VK_BACK, true}};
  std::mt19937 rng(19);
  for (int trial = 0; trial < 200; ++trial) {
    PipeKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    for (int n = 0; n < 40; ++n) {
      Press p = keys[rng() % (sizeof keys / sizeof keys[0])];
      p.down = rng() % 2 == 0;
      keyboard.send(p);
    }
    for (Press p : keys) {
      p.down = false;
      keyboard.send(p);
    }
    keyboard.events();
    SysrqModel sysrq;
    bool down[KEY_MAX + 1] = {};
    for (const input_event& e : keyboard.raw()) {
      sysrq.feed(e);
      ASSERT_FALSE(sysrq.active()) << "trial " << trial;
      if (e.type == EV_KEY) {
        EXPECT_NE(e.value, 2);
        EXPECT_NE(down[e.code], e.value == 1) << "a press of a key that is down, or the reverse";
        down[e.code] = e.value == 1;
      }
    }
    EXPECT_EQ(sysrq.commands(), 0);
    for (bool d : down) ASSERT_FALSE(d);
  }
}

// The model does see the combination when the keys come as they are.
TEST(UinputKeySink, TheModelTakesAltSysrqB) {
  SysrqModel sysrq;
  for (auto [code, value] : {std::pair{KEY_LEFTALT, 1}, {KEY_SYSRQ, 1}, {KEY_B, 1}}) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    sysrq.feed(e);
  }
  EXPECT_EQ(sysrq.commands(), 1);
}

}  // namespace
