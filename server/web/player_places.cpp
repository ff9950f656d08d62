#include "player_places.h"

bool PlayerPlaces::open_to_anyone(int player) const {
  const Place& place = places_[player - 1];
  return place.page.expired() && place.kept_for.empty();
}

PlayerPlaces::Claim PlayerPlaces::claim(const std::string& id, bool further_pads) const {
  Claim claim;
  if (!id.empty()) {
    for (int player = 1; player <= MAX_PLAYER_PADS; ++player) {
      const Place& place = places_[player - 1];
      if (auto page = place.page.lock()) {
        if (page->page_id() != id) continue;
        claim.replaced = std::move(page);
      } else if (place.kept_for != id) {
        continue;
      }
      claim.player = player;
      claim.returning = true;
      return claim;
    }
  }
  if (open_to_anyone(1)) {
    claim.player = 1;
    return claim;
  }
  if (!further_pads) return claim;
  claim.player = -1;
  for (int player = 2; player <= MAX_PLAYER_PADS; ++player)
    if (open_to_anyone(player)) {
      claim.player = player;
      break;
    }
  return claim;
}

void PlayerPlaces::seat(int player, const std::shared_ptr<Closable>& page) {
  if (!valid(player)) return;
  Place& place = places_[player - 1];
  place.page = page;
  place.kept_for.clear();
}

bool PlayerPlaces::holds(int player, const Closable* page) const {
  if (!valid(player)) return false;
  const auto on_place = places_[player - 1].page.lock();
  return on_place && on_place.get() == page;
}

std::shared_ptr<Closable> PlayerPlaces::page(int player) const {
  if (!valid(player)) return nullptr;
  return places_[player - 1].page.lock();
}

void PlayerPlaces::free(int player) {
  if (!valid(player)) return;
  places_[player - 1] = Place{};
}

void PlayerPlaces::keep(int player, const std::string& id, Clock::time_point until) {
  if (!valid(player) || id.empty()) return;
  Place& place = places_[player - 1];
  place.page.reset();
  place.kept_for = id;
  place.kept_until = until;
}

std::optional<PlayerPlaces::Clock::time_point> PlayerPlaces::next_expiry() const {
  std::optional<Clock::time_point> next;
  for (const Place& place : places_)
    if (!place.kept_for.empty() && (!next || place.kept_until < *next)) next = place.kept_until;
  return next;
}

std::vector<int> PlayerPlaces::expire(Clock::time_point now) {
  std::vector<int> freed;
  for (int player = 1; player <= MAX_PLAYER_PADS; ++player) {
    Place& place = places_[player - 1];
    if (place.kept_for.empty() || place.kept_until > now) continue;
    place = Place{};
    freed.push_back(player);
  }
  return freed;
}

std::vector<int> PlayerPlaces::drop_kept() {
  std::vector<int> freed;
  for (int player = 1; player <= MAX_PLAYER_PADS; ++player) {
    Place& place = places_[player - 1];
    if (place.kept_for.empty()) continue;
    place = Place{};
    freed.push_back(player);
  }
  return freed;
}
