// Test hook of the uinput keyboard.
#pragma once

// Makes the keyboard write its events to `fd` (a pipe, say) instead of a
// uinput device, with no key held; false while a keyboard is open.
// uinput_keys_close() closes `fd`.
bool uinput_keys_adopt_for_testing(int fd);
