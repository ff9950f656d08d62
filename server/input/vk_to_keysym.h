// Windows virtual-key codes as X keysyms (US layout), for the XTest backend.
#pragma once

#include <cstdint>

// Returns the keysym of the key that `vk` names, 0 (NoSymbol) for codes
// without one. `extended` picks the right-hand / keypad twin where Windows
// tells them apart by the extended flag (Return, Control, Alt).
unsigned long vk_to_keysym(uint16_t vk, bool extended);
