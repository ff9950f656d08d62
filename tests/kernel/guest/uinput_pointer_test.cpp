// The uinput pointer in a real kernel: a page's pointer messages, through the
// message handler, read back from evdev on the mouse (REL_X/REL_Y, buttons,
// both wheels with their high-resolution twins) and on the absolute pointer
// (ABS_X/ABS_Y over 0..65535).
#include "pointer_messages.h"
#include "pointer_sink.h"
#include "pointer_sink_uinput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_support.h"

using namespace kernel_test;

// This program has no X libraries: the platform pointer is the uinput one.
const PointerSink& platform_pointer_sink() { return uinput_pointer_sink(); }

namespace {

bool HasBit(int fd, unsigned type, unsigned code) {
  unsigned long bits[KEY_MAX / (8 * sizeof(long)) + 1] = {};
  if (ioctl(fd, EVIOCGBIT(type, sizeof bits), bits) < 0) return false;
  return (bits[code / (8 * sizeof(long))] >> (code % (8 * sizeof(long)))) & 1;
}

// A frame as read: its events, then the SYN_REPORT that ends it.
std::string Frame(std::vector<Event> events) {
  events.push_back({EV_SYN, SYN_REPORT, 0});
  return ToText(events);
}

struct MessageCase {
  const char* text;
  std::vector<Event> frame;  // empty: nothing reaches the device
};

TEST(UinputPointer, MessagesReadBackAsMouseAndAbsoluteEvents) {
  std::string why;
  ASSERT_TRUE(uinput_pointer_open("/dev/uinput", &why)) << why;
  const std::string mouse_node = WaitForEventNode(UINPUT_MOUSE_NAME);
  const std::string pointer_node = WaitForEventNode(UINPUT_POINTER_NAME);
  ASSERT_FALSE(mouse_node.empty());
  ASSERT_FALSE(pointer_node.empty());
  Fd mouse(open(mouse_node.c_str(), O_RDONLY | O_NONBLOCK));
  Fd absolute(open(pointer_node.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(mouse.ok() && absolute.ok());

  for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
    EXPECT_TRUE(HasBit(mouse.get(), EV_REL, code)) << code;
  for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) EXPECT_TRUE(HasBit(mouse.get(), EV_KEY, code)) << code;
  EXPECT_FALSE(HasBit(mouse.get(), 0, EV_ABS));
  for (unsigned axis : {ABS_X, ABS_Y}) {
    input_absinfo info{};
    ASSERT_GE(ioctl(absolute.get(), EVIOCGABS(axis), &info), 0);
    EXPECT_EQ(info.minimum, 0);
    EXPECT_EQ(info.maximum, 65535);
  }
  // A mouse button: what udev and compositors take for an absolute mouse,
  // mapped to the whole desktop, rather than a touchscreen.
  EXPECT_TRUE(HasBit(absolute.get(), EV_KEY, BTN_LEFT));
  EXPECT_FALSE(HasBit(absolute.get(), EV_KEY, BTN_TOUCH));

  set_pointer_sink(nullptr);  // the platform's: uinput
  {
    PagePointer page;
    const MessageCase mouse_cases[] = {
        {"pointer move 5 -3", {{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}}},
        {"pointer move 0 7", {{EV_REL, REL_Y, 7}}},
        {"pointer button 1 down", {{EV_KEY, BTN_LEFT, 1}}},
        {"pointer button 1 up", {{EV_KEY, BTN_LEFT, 0}}},
        {"pointer button 3 down", {{EV_KEY, BTN_RIGHT, 1}}},
        {"pointer button 3 up", {{EV_KEY, BTN_RIGHT, 0}}},
        {"pointer button 2 down", {{EV_KEY, BTN_MIDDLE, 1}}},
        {"pointer button 2 up", {{EV_KEY, BTN_MIDDLE, 0}}},
        // Down on the page is negative on the kernel's wheel.
        {"pointer wheel 0 120", {{EV_REL, REL_WHEEL_HI_RES, -120}, {EV_REL, REL_WHEEL, -1}}},
        {"pointer wheel 0 -60", {{EV_REL, REL_WHEEL_HI_RES, 60}}},
        {"pointer wheel 0 -60", {{EV_REL, REL_WHEEL_HI_RES, 60}, {EV_REL, REL_WHEEL, 1}}},
        {"pointer wheel 240 0", {{EV_REL, REL_HWHEEL_HI_RES, 240}, {EV_REL, REL_HWHEEL, 2}}},
        {"pointer move 1", {}},  // malformed: nothing
        {"pointer button 1 down", {{EV_KEY, BTN_LEFT, 1}}},
    };
    std::vector<Event> frame;
    for (const MessageCase& c : mouse_cases) {
      SCOPED_TRACE(c.text);
      ASSERT_TRUE(page.on_text(c.text));
      if (c.frame.empty()) {
        EXPECT_TRUE(Silent(mouse.get()));
        continue;
      }
      ASSERT_TRUE(ReadFrame(mouse.get(), &frame));
      EXPECT_EQ(ToText(frame), Frame(c.frame));
    }
    const MessageCase at_cases[] = {
        {"pointer at 32768 100", {{EV_ABS, ABS_X, 32768}, {EV_ABS, ABS_Y, 100}}},
        {"pointer at 0 65535", {{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 65535}}},
    };
    for (const MessageCase& c : at_cases) {
      SCOPED_TRACE(c.text);
      ASSERT_TRUE(page.on_text(c.text));
      ASSERT_TRUE(ReadFrame(absolute.get(), &frame));
      EXPECT_EQ(ToText(frame), Frame(c.frame));
    }
    EXPECT_TRUE(Silent(mouse.get()));
  }  // the page goes with the left button down: it is let go
  std::vector<Event> frame;
  ASSERT_TRUE(ReadFrame(mouse.get(), &frame));
  EXPECT_EQ(ToText(frame), Frame({{EV_KEY, BTN_LEFT, 0}}));

  uinput_pointer_close();
  EXPECT_TRUE(WaitFor([&] { return EventNodeNamed(UINPUT_MOUSE_NAME).empty(); }, 5000));
  EXPECT_TRUE(EventNodeNamed(UINPUT_POINTER_NAME).empty());
}

}  // namespace
