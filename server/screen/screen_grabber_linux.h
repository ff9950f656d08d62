// Which screen source the Linux program copies from, chosen once at start:
// on a Wayland session (WAYLAND_DISPLAY set) the ScreenCast portal with
// PipeWire, since there an X client sees nothing of the desktop; otherwise
// X11. make_screen_grabber() makes grabbers of the chosen source.
#pragma once

#include <memory>

#include "screen_grabber.h"

enum class ScreenSourceChoice { automatic, portal, x11 };

// Chooses the source (`automatic`: by WAYLAND_DISPLAY) for every grabber
// made from now on. Before any choice, grabbers are made as `automatic` would.
void screen_source_choose(ScreenSourceChoice choice);
// One line for the log: the source in use.
const char* screen_source_chosen_text();

// The backends.
std::unique_ptr<ScreenGrabber> make_x11_screen_grabber();
std::unique_ptr<ScreenGrabber> make_portal_screen_grabber();
