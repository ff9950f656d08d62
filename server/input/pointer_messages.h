// The page's pointer: text messages of its own on its WebSocket, beside
// Live's (server/screen/live_view.h lists them all; the phones' protocol knows
// none of them):
//
//   "pointer move DX DY"          move by DX, DY device pixels (signed)
//   "pointer at X Y"              move to X, Y: 0..65535 across the captured
//                                 screen's width and height
//   "pointer button N down|up"    button N: 1 left, 2 middle, 3 right
//   "pointer wheel DX DY"         scroll in 1/120 notches; DY > 0 down and
//                                 DX > 0 right, as a browser's wheel event
//
// Every field is checked; a message out of range or malformed does nothing.
// Moves are taken as they come (the page sends at most one per animation
// frame). What a page pressed it must let go of: its buttons are released when
// it goes, and when it falls silent for a while with a button down, so a drag
// never outlives the finger that made it.
#pragma once

#include <chrono>
#include <string_view>

#include "pointer_sink.h"

// Moves and wheel amounts of one message: beyond this is no finger's.
constexpr int POINTER_DELTA_LIMIT = 32767;
// A page silent this long with a button down has its buttons released.
constexpr int POINTER_HOLD_LIMIT_MS = 5000;

struct PointerCommand {
  enum class Kind { NotPointer, Invalid, Move, At, Button, Wheel };
  Kind kind = Kind::NotPointer;
  int a = 0;  // dx, x, button number, wheel dx
  int b = 0;  // dy, y, wheel dy
  bool down = false;  // Button: down or up
};

// Reads one text message of the page. NotPointer: no "pointer" message at
// all; Invalid: a "pointer" message with a field missing, malformed or out of
// range, or one too many.
PointerCommand parse_pointer_command(std::string_view text);

// One page's pointer: what its messages do, and the buttons it holds. Each
// page is used on one thread (the endpoint's); the buttons, which every page
// shares, are kept process-wide.
class PagePointer {
 public:
  using Clock = std::chrono::steady_clock;

  ~PagePointer();
  PagePointer() = default;
  PagePointer(const PagePointer&) = delete;
  PagePointer& operator=(const PagePointer&) = delete;

  // A text message of the page: false when it is no pointer message (the
  // caller treats it as it treats any other text).
  bool on_text(std::string_view text, Clock::time_point now = Clock::now());
  // Some button of this page is down.
  bool holding() const;
  Clock::time_point last_heard() const { return last_heard_; }
  // Lets go of every button this page holds, unless another page holds it too.
  void release_all();
  // Releases the buttons when the page has said nothing for `limit` while
  // holding one; true when it did.
  bool release_if_silent(Clock::time_point now, std::chrono::milliseconds limit);

 private:
  void press(int button);
  void let_go(int button);

  Clock::time_point last_heard_{};
  bool invalid_logged_ = false;
};
