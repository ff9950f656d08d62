// Windows virtual-key codes as Linux input key codes (KEY_*, US layout), for
// the uinput key sink.
#pragma once

#include <cstddef>
#include <cstdint>

// The KEY_* code of the key that `vk` names, 0 (KEY_RESERVED) for codes
// without one. `extended` picks the right-hand twin where Windows tells them
// apart by the extended flag (Return on the keypad, right Control and Alt),
// as the XTest table does.
uint16_t vk_to_evdev(uint16_t vk, bool extended);

// Every KEY_* code that vk_to_evdev can return, each once, so a device can
// announce them all.
const uint16_t* evdev_keys_used(size_t* count);
