// Where injected key events go: one narrow interface, the platform's backends
// (SendInput on Windows; uinput or XTest on Linux, see key_sink_linux.h) and a
// recording fake.
#pragma once

#include <cstdint>

// dwFlags bits of a Windows keyboard input record; every backend takes the
// same word so the handler builds one record whatever the platform.
constexpr uint32_t KEY_EVENT_EXTENDEDKEY = 0x0001;
constexpr uint32_t KEY_EVENT_KEYUP = 0x0002;
constexpr uint32_t KEY_EVENT_UNICODE = 0x0004;
constexpr uint32_t KEY_EVENT_SCANCODE = 0x0008;

struct KeySink {
  // Scan code for a Windows virtual-key code (MapVirtualKeyW, MAPVK_VK_TO_VSC).
  uint16_t (*scan_code)(uint16_t vk);
  // Injects one key event; the outcome is not reported.
  void (*send)(uint16_t vk, uint16_t scan, uint32_t flags);
};

// The platform backend. key_sink_open() prepares it (on Linux: makes a uinput
// keyboard, else connects to the X display named by DISPLAY and checks for
// XTest) and returns false when no key event can be injected; events sent
// then are dropped.
const KeySink& platform_key_sink();
bool key_sink_open();
void key_sink_close();
// One line for the front end's log when key_sink_open() returned false.
const char* key_sink_unavailable_text();

// The sink the keyboard handler writes through: the platform backend unless a
// test put another one in place (nullptr restores the platform backend).
void set_key_sink(const KeySink* sink);
const KeySink& current_key_sink();
