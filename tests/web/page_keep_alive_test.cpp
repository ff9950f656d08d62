// When a page is pinged and let go: scripts of what the page does between the
// idle timer's ticks, and what each tick must decide.
#include <gtest/gtest.h>

#include <string>

#include "page_keep_alive.h"

namespace {

struct Script {
  const char* name;
  // h: the page was heard; d: the ping's handler ran;
  // W, P, E: a tick that must wait, ping, or end the page.
  const char* steps;
};

TEST(PageKeepAlive, PingsAtMostOneAtATimeAndLetsASilentOrStuckPageGo) {
  const Script scripts[] = {
      {"a page that talks is never pinged", "WhWhWhW"},
      {"a silent page is pinged, then let go", "WPE"},
      {"a page that answers each ping is kept", "WPhdWPhdWPhdW"},
      {"a ping that went out late is followed by the next one when due", "WPhWdPE"},
      // A Live write the page does not take holds the ping back: the page's
      // messages must not earn it a second ping.
      {"a waiting ping, then silence", "WPhWE"},
      {"a waiting ping while the page keeps talking", "WPhWhE"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    PageKeepAlive keep_alive;
    bool in_flight = false;
    const std::string steps = s.steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      const char step = steps[i];
      if (step == 'h') {
        keep_alive.heard();
        continue;
      }
      if (step == 'd') {
        ASSERT_TRUE(in_flight) << "step " << i;
        in_flight = false;
        keep_alive.ping_done();
        continue;
      }
      const PageKeepAlive::Step got = keep_alive.tick();
      const char seen = got == PageKeepAlive::Step::ping ? 'P' : got == PageKeepAlive::Step::end ? 'E' : 'W';
      ASSERT_FALSE(seen == 'P' && in_flight) << "a second ping while one is in flight, at step " << i;
      if (seen == 'P') in_flight = true;
      ASSERT_EQ(seen, step) << "at step " << i;
      if (seen == 'E') break;
    }
  }
}

}  // namespace
