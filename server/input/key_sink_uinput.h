// Linux backend: a keyboard of the program's own made through uinput, so key
// presses reach whatever has the focus (X11, Wayland or the console).
#pragma once

#include <string>

#include "key_sink.h"

constexpr char UINPUT_KEYBOARD_NAME[] = "Tavix Virtual Keyboard";

// Makes the keyboard on the uinput node `path`; false with the reason in
// `why` (e.g. "/dev/uinput: Permission denied") when that cannot be done.
bool uinput_keys_open(const char* path, std::string* why);
// Destroys the keyboard; events sent afterwards are dropped.
void uinput_keys_close();
// Key codes are the kernel's KEY_* codes (vk_to_evdev).
const KeySink& uinput_key_sink();
