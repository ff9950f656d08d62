// Opening the X display named by DISPLAY, for the X backends.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

// A busy local X server now and then refuses a new connection outright (seen
// with Xvfb under load); a second try a moment later gets through.
inline Display* open_x_display() {
  Display* display = nullptr;
  for (int attempt = 0; attempt < 3 && !display; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  return display;
}
