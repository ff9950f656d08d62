#include "vk_to_evdev.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct VkKey {
  uint16_t vk;
  uint16_t key;
};

// Codes from WinUser.h. Letters, digits and F1..F24 follow in vk_to_evdev.
// Keys that act below the desktop stay out: VK_SLEEP would be KEY_SLEEP,
// which logind takes to suspend the machine, even at a locked screen (no
// phone sends it; power and wake keys have no virtual-key code at all).
constexpr VkKey kTable[] = {
    // editing and navigation
    {0x08, KEY_BACKSPACE}, {0x09, KEY_TAB}, {0x0C, KEY_CLEAR}, {0x0D, KEY_ENTER}, {0x13, KEY_PAUSE},
    {0x14, KEY_CAPSLOCK}, {0x1B, KEY_ESC}, {0x20, KEY_SPACE}, {0x21, KEY_PAGEUP}, {0x22, KEY_PAGEDOWN},
    {0x23, KEY_END}, {0x24, KEY_HOME}, {0x25, KEY_LEFT}, {0x26, KEY_UP}, {0x27, KEY_RIGHT}, {0x28, KEY_DOWN},
    {0x29, KEY_SELECT}, {0x2A, KEY_PRINT}, {0x2C, KEY_SYSRQ}, {0x2D, KEY_INSERT}, {0x2E, KEY_DELETE},
    {0x2F, KEY_HELP}, {0x5D, KEY_COMPOSE}, {0x90, KEY_NUMLOCK}, {0x91, KEY_SCROLLLOCK},
    // modifiers
    {0x10, KEY_LEFTSHIFT}, {0x11, KEY_LEFTCTRL}, {0x12, KEY_LEFTALT}, {0x5B, KEY_LEFTMETA}, {0x5C, KEY_RIGHTMETA},
    {0xA0, KEY_LEFTSHIFT}, {0xA1, KEY_RIGHTSHIFT}, {0xA2, KEY_LEFTCTRL}, {0xA3, KEY_RIGHTCTRL},
    {0xA4, KEY_LEFTALT}, {0xA5, KEY_RIGHTALT},
    // numeric keypad
    {0x60, KEY_KP0}, {0x61, KEY_KP1}, {0x62, KEY_KP2}, {0x63, KEY_KP3}, {0x64, KEY_KP4}, {0x65, KEY_KP5},
    {0x66, KEY_KP6}, {0x67, KEY_KP7}, {0x68, KEY_KP8}, {0x69, KEY_KP9}, {0x6A, KEY_KPASTERISK},
    {0x6B, KEY_KPPLUS}, {0x6C, KEY_KPCOMMA}, {0x6D, KEY_KPMINUS}, {0x6E, KEY_KPDOT}, {0x6F, KEY_KPSLASH},
    // US-layout punctuation
    {0xBA, KEY_SEMICOLON}, {0xBB, KEY_EQUAL}, {0xBC, KEY_COMMA}, {0xBD, KEY_MINUS}, {0xBE, KEY_DOT},
    {0xBF, KEY_SLASH}, {0xC0, KEY_GRAVE}, {0xDB, KEY_LEFTBRACE}, {0xDC, KEY_BACKSLASH}, {0xDD, KEY_RIGHTBRACE},
    {0xDE, KEY_APOSTROPHE}, {0xE2, KEY_102ND},
    // browser, media and launch keys
    {0xA6, KEY_BACK}, {0xA7, KEY_FORWARD}, {0xA8, KEY_REFRESH}, {0xA9, KEY_STOP}, {0xAA, KEY_SEARCH},
    {0xAB, KEY_BOOKMARKS}, {0xAC, KEY_HOMEPAGE}, {0xAD, KEY_MUTE}, {0xAE, KEY_VOLUMEDOWN}, {0xAF, KEY_VOLUMEUP},
    {0xB0, KEY_NEXTSONG}, {0xB1, KEY_PREVIOUSSONG}, {0xB2, KEY_STOPCD}, {0xB3, KEY_PLAYPAUSE}, {0xB4, KEY_MAIL},
    {0xB5, KEY_MEDIA}, {0xB6, KEY_COMPUTER}, {0xB7, KEY_CALC},
};

// F13..F24 do not follow F12 in the kernel's numbering.
constexpr uint16_t kFunctionKeys[24] = {
    KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10, KEY_F11, KEY_F12,
    KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24,
};

// The kernel numbers letter keys by their place on the keyboard.
constexpr uint16_t kLetterKeys[26] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
};

}  // namespace

uint16_t vk_to_evdev(uint16_t vk, bool extended) {
  if (vk >= 'A' && vk <= 'Z') return kLetterKeys[vk - 'A'];
  if (vk == '0') return KEY_0;
  if (vk >= '1' && vk <= '9') return static_cast<uint16_t>(KEY_1 + (vk - '1'));
  if (vk >= 0x70 && vk <= 0x87) return kFunctionKeys[vk - 0x70];
  if (extended) {
    switch (vk) {
      case 0x0D: return KEY_KPENTER;
      case 0x11: return KEY_RIGHTCTRL;
      case 0x12: return KEY_RIGHTALT;
      default: break;
    }
  }
  for (const VkKey& row : kTable)
    if (row.vk == vk) return row.key;
  return 0;
}

const uint16_t* evdev_keys_used(size_t* count) {
  static const std::vector<uint16_t> keys = [] {
    std::vector<uint16_t> all;
    for (unsigned vk = 0; vk <= 0xFF; ++vk) {
      for (bool extended : {false, true}) {
        const uint16_t key = vk_to_evdev(static_cast<uint16_t>(vk), extended);
        if (key != 0) all.push_back(key);
      }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }();
  *count = keys.size();
  return keys.data();
}
