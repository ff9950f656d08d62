// Where the page's pointer goes: one narrow interface, the platform's
// backends (SendInput on Windows; uinput or XTest on Linux, see
// pointer_sink_linux.h) and a recording fake.
#pragma once

#include <cstdint>

// Pointer buttons as the page numbers them.
constexpr int POINTER_BUTTON_LEFT = 1;
constexpr int POINTER_BUTTON_MIDDLE = 2;
constexpr int POINTER_BUTTON_RIGHT = 3;
constexpr int POINTER_BUTTON_COUNT = 3;
// Absolute positions run 0..POINTER_AT_MAX across the screen's width and height.
constexpr int POINTER_AT_MAX = 65535;
// Wheel amounts are in 1/120 notches, as Windows and the kernel's
// high-resolution wheel count them.
constexpr int POINTER_WHEEL_NOTCH = 120;

struct PointerSink {
  // Moves by (dx, dy) device pixels.
  void (*move)(int dx, int dy);
  // Moves to (x, y), each 0..POINTER_AT_MAX across the whole screen.
  void (*move_to)(int x, int y);
  // Presses or lets go of button 1..3 (left, middle, right).
  void (*button)(int button, bool down);
  // Scrolls: dy > 0 down, dx > 0 right, in 1/120 notches.
  void (*wheel)(int dx, int dy);
};

// The platform backend. pointer_sink_open() prepares it and returns false
// when no pointer event can be injected; events sent then are dropped.
const PointerSink& platform_pointer_sink();
bool pointer_sink_open();
void pointer_sink_close();
// One line for the front end's log: the sink in use, or why there is none.
const char* pointer_sink_chosen_text();

// The sink the page's messages go to: the platform backend unless a test put
// another one in place (nullptr restores the platform backend).
void set_pointer_sink(const PointerSink* sink);
const PointerSink& current_pointer_sink();
