// The uinput keyboard in a real kernel: key messages, through the keyboard
// handler, read back from evdev as KEY_* events in the order they were sent.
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
  EXPECT_EQ(types[0] & (1ul << EV_REP), 0u);  // repeats are the program's own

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

  // A held key: the program's repeat presses again until the stop.
  SendKeyMessage('B', 1 | 8);
  ASSERT_TRUE(ReadFrame(fd.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, KEY_B, 1}, {EV_SYN, SYN_REPORT, 0}}));
  ASSERT_TRUE(ReadFrame(fd.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, KEY_B, 2}, {EV_SYN, SYN_REPORT, 0}}));  // the kernel calls it a repeat
  SendKeyMessage('B', 16);
  SendKeyMessage('B', 2);
  ASSERT_TRUE(WaitFor([] { return key_repeat_threads_running() == 0; }, 2000));
  bool released = false;
  while (!released && ReadFrame(fd.get(), &frame, 500)) released = frame[0] == Event{EV_KEY, KEY_B, 0};
  EXPECT_TRUE(released);
  set_key_pauses_for_testing(0, 0);

  uinput_keys_close();
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed(UINPUT_KEYBOARD_NAME).empty(); }, 2000));
}

}  // namespace
