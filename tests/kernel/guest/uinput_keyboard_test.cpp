// The uinput keyboard in a real kernel: key messages, through the keyboard
// handler, read back from evdev as KEY_* events in the order they were sent;
// a held key is one press and one release; Alt+PrintScreen+key begins no
// Magic SysRq command.
// The handler's headers first: the kernel's KEY_UP and KEY_DOWN macros would
// otherwise rename the key flags they declare.
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_sink.h"
#include "key_sink_uinput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_support.h"

using namespace kernel_test;

// This program has no X libraries: the platform sink is the uinput one.
const KeySink& platform_key_sink() { return uinput_key_sink(); }

namespace {

void SendKeyMessage(uint16_t code, uint32_t flags) {
  KeyMessagePayload payload{};
  payload.keyCode = code;
  payload.keyFlags = flags;
  uint8_t bytes[sizeof payload];
  std::memcpy(bytes, &payload, sizeof payload);
  handle_key_message(bytes);
}

TEST(UinputKeyboard, KeyMessagesReadBackAsKeyEventsInOrder) {
  std::string why;
  ASSERT_TRUE(uinput_keys_open("/dev/uinput", &why)) << why;
  const std::string node = WaitForEventNode(UINPUT_KEYBOARD_NAME);
  ASSERT_FALSE(node.empty());
  Fd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(fd.ok());
  unsigned long types[EV_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(0, sizeof types), types), 0);
  EXPECT_NE(types[0] & (1ul << EV_REP), 0u);  // the kernel repeats for the console, desktops themselves
  // The kernel's own repeats out of the way: what is read is ours alone.
  const unsigned int slow_repeat[2] = {60000, 1000};
  ASSERT_GE(ioctl(fd.get(), EVIOCSREP, slow_repeat), 0);

  set_key_pauses_for_testing(1, 1);
  struct Message {
    uint16_t code;
    uint32_t flags;
  };
  const Message messages[] = {
      {'A', 1}, {'A', 2},          // press, release
      {0x10, 1}, {'H', 3}, {0x10, 2},  // Shift+H, the tap with its pause
      {0x0D, 7},                   // keypad Enter: extended press and release
      {0x11, 5}, {0x11, 6},        // right Control, extended
      {0x11, 1}, {0x11, 2},        // left Control
      {0x25, 7},                   // Left arrow, extended
      {0x70, 3},                   // F1
      {0x07, 3},                   // no key: nothing
      {0x41, 0}, {0x41, 4},        // no action bit: nothing
  };
  for (const Message& m : messages) SendKeyMessage(m.code, m.flags);

  const std::vector<Event> expected = {
      {EV_KEY, KEY_A, 1},         {EV_KEY, KEY_A, 0},          {EV_KEY, KEY_LEFTSHIFT, 1},
      {EV_KEY, KEY_H, 1},         {EV_KEY, KEY_H, 0},          {EV_KEY, KEY_LEFTSHIFT, 0},
      {EV_KEY, KEY_KPENTER, 1},   {EV_KEY, KEY_KPENTER, 0},    {EV_KEY, KEY_RIGHTCTRL, 1},
      {EV_KEY, KEY_RIGHTCTRL, 0}, {EV_KEY, KEY_LEFTCTRL, 1},   {EV_KEY, KEY_LEFTCTRL, 0},
      {EV_KEY, KEY_LEFT, 1},      {EV_KEY, KEY_LEFT, 0},       {EV_KEY, KEY_F1, 1},
      {EV_KEY, KEY_F1, 0},
  };
  std::vector<Event> got, frame;
  while (got.size() < expected.size() && ReadFrame(fd.get(), &frame)) {
    ASSERT_EQ(frame.size(), 2u) << ToText(frame);  // one key event per frame
    got.push_back(frame[0]);
  }
  EXPECT_EQ(ToText(got), ToText(expected));
  EXPECT_TRUE(Silent(fd.get()));

  // A held key: the program's repeat passes (every millisecond) press no
  // more; the stop releases it.
  SendKeyMessage('B', 1 | 8);
  ASSERT_TRUE(ReadFrame(fd.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, KEY_B, 1}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_TRUE(Silent(fd.get(), 100)) << "a held key goes out once, not as a stream of repeats";
  SendKeyMessage('B', 16);
  ASSERT_TRUE(WaitFor([] { return key_repeat_threads_running() == 0; }, 2000));
  ASSERT_TRUE(ReadFrame(fd.get(), &frame, 2000));
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, KEY_B, 0}, {EV_SYN, SYN_REPORT, 0}}));
  unsigned long keys_down[KEY_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGKEY(sizeof keys_down), keys_down), 0);
  for (unsigned long word : keys_down) EXPECT_EQ(word, 0u) << "a key is still down";
  SendKeyMessage('B', 2);  // the phone's own release: B is up already
  EXPECT_TRUE(Silent(fd.get(), 100));
  set_key_pauses_for_testing(0, 0);

  uinput_keys_close();
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed(UINPUT_KEYBOARD_NAME).empty(); }, 2000));
}

// Alt, PrintScreen, then a key: the SysRq handler (on for every function
// here) would take the key as a command and keep it from evdev's readers.
// With our Alt let go around PrintScreen it begins nothing; the key reaches
// evdev. H is the harmless command (help), should the guard ever fail.
TEST(UinputKeyboard, AltPrintScreenAndAKeyBeginNoSysrqCommand) {
  {
    FILE* sysrq = std::fopen("/proc/sys/kernel/sysrq", "w");
    ASSERT_NE(sysrq, nullptr);
    std::fputs("1\n", sysrq);
    std::fclose(sysrq);
  }
  std::string why;
  ASSERT_TRUE(uinput_keys_open("/dev/uinput", &why)) << why;
  const std::string node = WaitForEventNode(UINPUT_KEYBOARD_NAME);
  ASSERT_FALSE(node.empty());
  Fd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(fd.ok());
  const unsigned int slow_repeat[2] = {60000, 1000};
  ASSERT_GE(ioctl(fd.get(), EVIOCSREP, slow_repeat), 0);

  for (bool right_alt : {false, true}) {
    SCOPED_TRACE(right_alt ? "right Alt" : "left Alt");
    const uint16_t alt = right_alt ? KEY_RIGHTALT : KEY_LEFTALT;
    SendKeyMessage(0x12, right_alt ? 1 | 4 : 1);  // Alt (extended: the right one)
    SendKeyMessage(0x2C, 1);                       // PrintScreen
    SendKeyMessage('H', 1);
    SendKeyMessage('H', 2);
    SendKeyMessage(0x2C, 2);
    SendKeyMessage(0x12, right_alt ? 2 | 4 : 2);
    const std::vector<Event> expected = {{EV_KEY, alt, 1},    {EV_KEY, alt, 0},      {EV_KEY, KEY_SYSRQ, 1},
                                         {EV_KEY, alt, 1},    {EV_KEY, KEY_H, 1},    {EV_KEY, KEY_H, 0},
                                         {EV_KEY, KEY_SYSRQ, 0}, {EV_KEY, alt, 0}};
    std::vector<Event> got, frame;
    while (got.size() < expected.size() && ReadFrame(fd.get(), &frame, 2000)) got.push_back(frame[0]);
    EXPECT_EQ(ToText(got), ToText(expected));
  }

  uinput_keys_close();
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed(UINPUT_KEYBOARD_NAME).empty(); }, 2000));
}

}  // namespace
