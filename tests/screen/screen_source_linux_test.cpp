// The Linux screen source chosen at start: the ScreenCast portal on a Wayland
// session, X11 otherwise, or what --screen forces; the start line names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "screen_grabber_linux.h"

namespace {

// Each case puts both environment variables in place, makes the choice and compares the start of
// the text that results. The variables belong to the whole process, so their earlier values are
// put back after the last case.
TEST(ScreenSource, WaylandSessionsGetThePortalAndTheStartLineSaysSo) {
  struct Case {
    ScreenSourceChoice choice;
    // Null removes the variable, while an empty string leaves it set with no value.
    const char* wayland;
    const char* display;
    // Compared as a prefix: the X11 lines are fixed up to their newline, the portal lines only up
    // to the semicolon.
    const char* line;
  };
  const Case cases[] = {
      {ScreenSourceChoice::automatic, "wayland-0", ":0",
       "screen: the ScreenCast portal and PipeWire (Wayland session wayland-0;"},
      {ScreenSourceChoice::automatic, nullptr, ":5", "screen: X11 on display :5\n"},
      {ScreenSourceChoice::automatic, "", ":5", "screen: X11 on display :5\n"},  // set but empty: no session
      {ScreenSourceChoice::x11, "wayland-0", ":0", "screen: X11 on display :0 (--screen x11)\n"},
      {ScreenSourceChoice::x11, "wayland-0", nullptr, "screen: X11, but no display is set (DISPLAY) (--screen x11)\n"},
      {ScreenSourceChoice::portal, nullptr, ":0", "screen: the ScreenCast portal and PipeWire (--screen portal;"},
  };
  const char* old_wayland = std::getenv("WAYLAND_DISPLAY");
  // Copied because setenv may invalidate what getenv returned; later the old pointer is only
  // tested for null, which tells unset from empty.
  const std::string saved_wayland = old_wayland ? old_wayland : "";
  const char* old_display = std::getenv("DISPLAY");
  const std::string saved_display = old_display ? old_display : "";
  for (const Case& c : cases) {
    if (c.wayland) ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
    else ::unsetenv("WAYLAND_DISPLAY");
    if (c.display) ::setenv("DISPLAY", c.display, 1);
    else ::unsetenv("DISPLAY");
    screen_source_choose(c.choice);
    // rfind from position 0 can match only at the start, so any other text gives npos. EXPECT lets
    // a mismatch go on to the remaining cases and the restoring below.
    EXPECT_EQ(std::string(screen_source_chosen_text()).rfind(c.line, 0), 0u) << screen_source_chosen_text();
  }
  if (old_wayland) ::setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
  else ::unsetenv("WAYLAND_DISPLAY");
  if (old_display) ::setenv("DISPLAY", saved_display.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

}  // namespace
