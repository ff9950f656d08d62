// When an open page is pinged and when it is let go, apart from the socket:
// anything heard from the page (a message, a pong) keeps it; a silent period
// earns a ping; silent for another, it is gone.
//
// At most one ping is in flight. A ping waits behind a write that is under
// way (a Live frame the page is slow to take), and Beast keeps the handler of
// one waiting ping only: a second ping sent meanwhile would take the first
// one's place, and the session that handler held would never be freed. A ping
// still waiting after two periods means nothing we send gets through: the page
// has stopped reading, and is let go even while it keeps sending.
#pragma once

class PageKeepAlive {
 public:
  enum class Step { wait, ping, end };

  // Something came from the page.
  void heard() { heard_ = true; }

  // The idle timer's tick, once a period: what to do now.
  Step tick() {
    if (pingInFlight_ && ++periodsWaiting_ >= 2) return Step::end;
    if (heard_) {
      heard_ = false;
      pinged_ = false;
      return Step::wait;
    }
    if (pinged_) return Step::end;
    pinged_ = true;
    if (pingInFlight_) return Step::wait;  // the one still waiting asks for this period too
    pingInFlight_ = true;
    periodsWaiting_ = 0;
    return Step::ping;
  }

  // The ping's handler ran: it went out (or failed).
  void ping_done() { pingInFlight_ = false; }

 private:
  bool heard_ = true;  // a page just opened has been heard
  bool pinged_ = false;
  bool pingInFlight_ = false;
  int periodsWaiting_ = 0;
};
