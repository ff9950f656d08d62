// The portal's screen source: one screen cast per process, shared by every
// portal grabber (the snapshots' and Live's), made at the first grab and ended
// with the last grabber. Its thread asks the ScreenCast portal (which may ask
// the user) while grabs answer at once; once the desktop shares, a PipeWire
// stream keeps the latest frame, which a grab copies without waiting, and
// whose arrivals are Live's word that the screen changed.
#pragma once

// Limits of the portal source; the defaults are the product's.
struct PortalScreenTimes {
  // After a refusal, an error or the end of a cast, no new question before this.
  int ask_again_ms = 5000;
  // How long a grab waits for a quick answer (a token the portal honours, no
  // question shown) and the first frame before it fails.
  int first_frame_ms = 1000;
  // A grabber repeats the same line (waiting, refused...) no sooner than this.
  int repeat_line_ms = 5000;
};

void portal_screen_set_times(const PortalScreenTimes& times);
