// Linux backend: pointer devices of the program's own made through uinput, so
// the pointer moves whatever draws it (X11, a Wayland compositor, the console).
#pragma once

#include <string>

#include "pointer_sink.h"

// A relative mouse: moves, the three buttons, both wheels with their
// high-resolution twins.
constexpr char UINPUT_MOUSE_NAME[] = "Tavix Virtual Mouse";
// An absolute pointer for taps on the picture: ABS_X/ABS_Y over 0..65535,
// which X and Wayland compositors map to the whole desktop.
constexpr char UINPUT_POINTER_NAME[] = "Tavix Virtual Pointer";

// Makes both devices on the uinput node `path`; false with the reason in
// `why` when that cannot be done.
bool uinput_pointer_open(const char* path, std::string* why);
void uinput_pointer_close();
const PointerSink& uinput_pointer_sink();
