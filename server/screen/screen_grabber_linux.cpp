// The Linux grabbers' one door: the source chosen at start (X11 or the
// ScreenCast portal).
#include "screen_grabber_linux.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_choice_lock;
std::atomic<bool> g_portal{false};
std::atomic<bool> g_chosen{false};

// Made on first use: a choice may be made while other files' statics are
// still being set up (a test's, say), before a plain global string would be.
std::string& chosen_text() {
  static std::string text;  // guarded by g_choice_lock
  return text;
}

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

}  // namespace

void screen_source_choose(ScreenSourceChoice choice) {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  const bool portal = choice == ScreenSourceChoice::portal ||
                      (choice == ScreenSourceChoice::automatic && wayland_session());
  g_portal.store(portal);
  g_chosen.store(true);
  std::string& text = chosen_text();
  if (portal) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    text = "screen: the ScreenCast portal and PipeWire (";
    text += choice == ScreenSourceChoice::portal ? std::string("--screen portal")
                                                  : std::string("Wayland session ") + wayland;
    text += "; the desktop asks once before it shares the screen)\n";
  } else {
    const char* display = std::getenv("DISPLAY");
    text = display && *display ? std::string("screen: X11 on display ") + display
                               : std::string("screen: X11, but no display is set (DISPLAY)");
    text += choice == ScreenSourceChoice::x11 ? " (--screen x11)\n" : "\n";
  }
}

const char* screen_source_chosen_text() {
  std::lock_guard<std::mutex> lock(g_choice_lock);
  return chosen_text().c_str();
}

std::unique_ptr<ScreenGrabber> make_screen_grabber() {
  const bool portal = g_chosen.load() ? g_portal.load() : wayland_session();
  return portal ? make_portal_screen_grabber() : make_x11_screen_grabber();
}
