// The uinput keyboard's table: Windows virtual keys to the kernel's KEY_*
// codes, US layout, with the extended flag picking the right-hand twins.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>
#include <string>

#include "vk_to_evdev.h"

namespace {

// Checks the key table from two sides: a fixed list of virtual keys with the codes they must give,
// then a sweep over every one-byte virtual key with the extended flag off and on. The sweep
// compares what vk_to_evdev returns with the list from evdev_keys_used, so a code added to the
// table but not announced fails here. In both tests 0 stands for "no key" and is not a code.
struct Case {
  uint16_t vk;
  bool extended;
  uint16_t key;
};

TEST(VkToEvdev, EveryGroupOfKeysHasItsCode) {
  // The flag decides only for some keys: 0x11 gives KEY_LEFTCTRL without it and KEY_RIGHTCTRL with
  // it, while 0x25 is KEY_LEFT either way. The rows expecting 0 include values just past a range:
  // 0x3A follows '9' (0x39) and 0x88 follows F24 (0x87).
  const Case cases[] = {
      {'A', false, KEY_A}, {'Q', false, KEY_Q}, {'Z', false, KEY_Z}, {'0', false, KEY_0}, {'1', false, KEY_1},
      {'9', false, KEY_9}, {0x70, false, KEY_F1}, {0x79, false, KEY_F10}, {0x7A, false, KEY_F11},
      {0x7B, false, KEY_F12}, {0x7C, false, KEY_F13}, {0x87, false, KEY_F24},
      // arrows and editing keys, with or without the extended flag
      {0x25, true, KEY_LEFT}, {0x25, false, KEY_LEFT}, {0x26, true, KEY_UP}, {0x27, true, KEY_RIGHT},
      {0x28, true, KEY_DOWN}, {0x2D, true, KEY_INSERT}, {0x2E, true, KEY_DELETE}, {0x24, true, KEY_HOME},
      {0x23, true, KEY_END}, {0x21, true, KEY_PAGEUP}, {0x22, true, KEY_PAGEDOWN}, {0x08, false, KEY_BACKSPACE},
      {0x09, false, KEY_TAB}, {0x1B, false, KEY_ESC}, {0x20, false, KEY_SPACE}, {0x2C, false, KEY_SYSRQ},
      {0x13, false, KEY_PAUSE}, {0x14, false, KEY_CAPSLOCK}, {0x5D, false, KEY_COMPOSE},
      // Return and the keypad's Enter; left and right modifiers
      {0x0D, false, KEY_ENTER}, {0x0D, true, KEY_KPENTER}, {0x10, false, KEY_LEFTSHIFT},
      {0xA0, false, KEY_LEFTSHIFT}, {0xA1, false, KEY_RIGHTSHIFT}, {0x11, false, KEY_LEFTCTRL},
      {0x11, true, KEY_RIGHTCTRL}, {0xA2, false, KEY_LEFTCTRL}, {0xA3, false, KEY_RIGHTCTRL},
      {0x12, false, KEY_LEFTALT}, {0x12, true, KEY_RIGHTALT}, {0xA4, false, KEY_LEFTALT},
      {0xA5, false, KEY_RIGHTALT}, {0x5B, false, KEY_LEFTMETA}, {0x5C, false, KEY_RIGHTMETA},
      // numeric keypad
      {0x60, false, KEY_KP0}, {0x69, false, KEY_KP9}, {0x6A, false, KEY_KPASTERISK}, {0x6B, false, KEY_KPPLUS},
      {0x6D, false, KEY_KPMINUS}, {0x6E, false, KEY_KPDOT}, {0x6F, true, KEY_KPSLASH}, {0x90, false, KEY_NUMLOCK},
      // US-layout punctuation
      {0xBA, false, KEY_SEMICOLON}, {0xBB, false, KEY_EQUAL}, {0xBC, false, KEY_COMMA}, {0xBD, false, KEY_MINUS},
      {0xBE, false, KEY_DOT}, {0xBF, false, KEY_SLASH}, {0xC0, false, KEY_GRAVE}, {0xDB, false, KEY_LEFTBRACE},
      {0xDC, false, KEY_BACKSLASH}, {0xDD, false, KEY_RIGHTBRACE}, {0xDE, false, KEY_APOSTROPHE},
      // media and browser keys
      {0xAD, true, KEY_MUTE}, {0xAE, true, KEY_VOLUMEDOWN}, {0xAF, true, KEY_VOLUMEUP},
      {0xB0, true, KEY_NEXTSONG}, {0xB1, true, KEY_PREVIOUSSONG}, {0xB3, true, KEY_PLAYPAUSE},
      {0xB2, true, KEY_STOPCD}, {0xA6, true, KEY_BACK}, {0xA7, true, KEY_FORWARD}, {0xA8, true, KEY_REFRESH},
      {0xAC, true, KEY_HOMEPAGE}, {0xAA, true, KEY_SEARCH}, {0xB4, true, KEY_MAIL},
      // no key
      {0x00, false, 0}, {0x07, false, 0}, {0xFF, true, 0}, {0x3A, false, 0}, {0x88, false, 0},
  };
  for (const Case& c : cases) {
    // Prints the key in decimal, so a failing {0x0D, true} row reads "vk 13 extended".
    SCOPED_TRACE("vk " + std::to_string(c.vk) + (c.extended ? " extended" : ""));
    EXPECT_EQ(vk_to_evdev(c.vk, c.extended), c.key);
  }
}

TEST(VkToEvdev, TheDeviceAnnouncesEveryKeyTheTableGives) {
  size_t count = 0;
  const uint16_t* keys = evdev_keys_used(&count);
  const std::set<uint16_t> announced(keys, keys + count);
  // The set drops repeats, so a code listed twice makes it smaller than count.
  EXPECT_EQ(announced.size(), count);  // each once
  // The counter is wider than a byte: a uint8_t would wrap from 0xFF to 0 and the loop would not
  // end.
  for (unsigned vk = 0; vk <= 0xFF; ++vk) {
    for (bool extended : {false, true}) {
      const uint16_t key = vk_to_evdev(static_cast<uint16_t>(vk), extended);
      // The kernel drops events for codes a uinput device has not enabled, so a code missing from
      // the list would be a key press that silently does nothing.
      if (key != 0) {
        EXPECT_EQ(announced.count(key), 1u) << "vk " << vk;
      }
    }
  }
  EXPECT_EQ(announced.count(0), 0u);
}

}  // namespace
