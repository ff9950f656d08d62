// The four players' places of the browser controller: the page on each (its
// pad is pad 1, shared with the phones, or pad 2..4, made for it), or, for a
// while after a page with an id dropped out, that id: a phone whose
// connection broke (locked, out of Wi-Fi, on another network) comes back as
// the same player on the same pad, and nobody else takes it meanwhile. Used
// on the endpoint's thread only.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "closable.h"
#include "pad_forwarding.h"

class PlayerPlaces {
 public:
  using Clock = std::chrono::steady_clock;

  struct Claim {
    // 1..4; 0: pad 1 is taken or kept and the library makes no further pads
    // (one page at a time); -1: all four places are taken or kept.
    int player = 0;
    // The page's own place, kept for its id or still held by an older page
    // of that id: its pad is open already.
    bool returning = false;
    // That older page, which hands the place over.
    std::shared_ptr<Closable> replaced;
  };

  // The place for a new page with id `id` (empty: none): its own, else the
  // first that is neither taken nor kept, pad 1 first and pads 2..4 only
  // when `further_pads`.
  Claim claim(const std::string& id, bool further_pads) const;
  // `page` takes `player`'s place; a keeping ends.
  void seat(int player, const std::shared_ptr<Closable>& page);
  // `page` is the one on `player`'s place.
  bool holds(int player, const Closable* page) const;
  // The page on `player`'s place; null when none.
  std::shared_ptr<Closable> page(int player) const;
  // `player`'s place is anyone's.
  void free(int player);
  // `player`'s place waits for `id` until `until`.
  void keep(int player, const std::string& id, Clock::time_point until);
  // When the first kept place is due to be freed; none when none is kept.
  std::optional<Clock::time_point> next_expiry() const;
  // Frees the kept places due by `now`: their numbers.
  std::vector<int> expire(Clock::time_point now);
  // Frees every kept place: their numbers.
  std::vector<int> drop_kept();

 private:
  struct Place {
    std::weak_ptr<Closable> page;
    std::string kept_for;  // the id the empty place waits for; empty: none
    Clock::time_point kept_until{};
  };

  static bool valid(int player) { return player >= 1 && player <= MAX_PLAYER_PADS; }
  bool open_to_anyone(int player) const;

  std::array<Place, MAX_PLAYER_PADS> places_;
};
