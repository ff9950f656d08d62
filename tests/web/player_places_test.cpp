// The players' places: which number a new page gets, when a place is its
// own (kept for its id, or held by an older page of its id), and how kept
// places run out.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "player_places.h"

namespace {

using Clock = PlayerPlaces::Clock;

class FakePage : public Closable {
 public:
  explicit FakePage(std::string id) { page_id_ = std::move(id); }
  void close_now() override {}
};

struct Place {
  enum Kind { empty, page, kept } kind = empty;
  std::string id;
};

const Place kEmpty{};
Place page(const std::string& id = "") { return {Place::page, id}; }
Place kept(const std::string& id) { return {Place::kept, id}; }

TEST(PlayerPlaces, WhichPlaceANewPageGets) {
  const std::string a = "AAAAAAAAAAAAAAAAAAAAAA", b = "BBBBBBBBBBBBBBBBBBBBBB", c = "CCCCCCCCCCCCCCCCCCCCCC";
  struct Case {
    const char* name;
    std::array<Place, MAX_PLAYER_PADS> places;
    std::string id;
    bool further;  // the library makes pads 2..4
    int player;
    bool returning;
    bool replaces;
  } cases[] = {
      {"nobody yet", {kEmpty, kEmpty, kEmpty, kEmpty}, "", true, 1, false, false},
      {"nobody yet, with an id", {kEmpty, kEmpty, kEmpty, kEmpty}, a, true, 1, false, false},
      {"pad 1 taken", {page(a), kEmpty, kEmpty, kEmpty}, "", true, 2, false, false},
      {"pad 1 taken, one page at a time", {page(a), kEmpty, kEmpty, kEmpty}, b, false, 0, false, false},
      {"pad 1 kept for another, one page at a time", {kept(a), kEmpty, kEmpty, kEmpty}, b, false, 0, false, false},
      {"pad 1 kept for this id, one page at a time", {kept(a), kEmpty, kEmpty, kEmpty}, a, false, 1, true, false},
      {"pad 1 held by this id, one page at a time", {page(a), kEmpty, kEmpty, kEmpty}, a, false, 1, true, true},
      {"a kept place is skipped", {page(a), kept(b), kEmpty, kEmpty}, c, true, 3, false, false},
      {"a kept place is skipped by a page without an id", {page(a), kept(b), kEmpty, kEmpty}, "", true, 3, false, false},
      {"its own kept place", {page(a), kept(b), kEmpty, kEmpty}, b, true, 2, true, false},
      {"its own kept place before a free pad 1", {kEmpty, kept(b), kEmpty, kEmpty}, b, true, 2, true, false},
      {"its own place held by an older page", {page(a), page(b), page(c), kEmpty}, b, true, 2, true, true},
      {"three taken and one kept", {page(a), kept(b), page(c), page()}, c + "x", true, -1, false, false},
      {"four taken", {page(a), page(b), page(c), page()}, "", true, -1, false, false},
      {"the first free of 2..4", {page(a), page(), kEmpty, kEmpty}, "", true, 3, false, false},
      {"no id is nobody's id", {page(), kEmpty, kEmpty, kEmpty}, "", true, 2, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlayerPlaces places;
    std::vector<std::shared_ptr<Closable>> pages(MAX_PLAYER_PADS);
    for (int player = 1; player <= MAX_PLAYER_PADS; ++player) {
      const Place& place = k.places[player - 1];
      if (place.kind == Place::page) {
        pages[player - 1] = std::make_shared<FakePage>(place.id);
        places.seat(player, pages[player - 1]);
      } else if (place.kind == Place::kept) {
        places.keep(player, place.id, Clock::now() + std::chrono::seconds(10));
      }
    }
    const PlayerPlaces::Claim claim = places.claim(k.id, k.further);
    EXPECT_EQ(claim.player, k.player);
    EXPECT_EQ(claim.returning, k.returning);
    if (k.replaces)
      EXPECT_EQ(claim.replaced, pages[k.player - 1]);
    else
      EXPECT_EQ(claim.replaced, nullptr);
  }
}

TEST(PlayerPlaces, KeptPlacesRunOutInTurn) {
  const std::string a = "AAAAAAAAAAAAAAAAAAAAAA", b = "BBBBBBBBBBBBBBBBBBBBBB";
  const auto t0 = Clock::now();
  PlayerPlaces places;
  EXPECT_FALSE(places.next_expiry());

  auto first = std::make_shared<FakePage>(a);
  auto second = std::make_shared<FakePage>(b);
  places.seat(1, first);
  places.seat(2, second);
  EXPECT_TRUE(places.holds(2, second.get()));
  EXPECT_FALSE(places.holds(2, first.get()));
  EXPECT_EQ(places.page(1), first);

  places.keep(2, b, t0 + std::chrono::seconds(3));
  places.keep(1, a, t0 + std::chrono::seconds(1));
  EXPECT_FALSE(places.holds(2, second.get())) << "kept, no page on it";
  EXPECT_EQ(places.page(2), nullptr);
  EXPECT_EQ(places.next_expiry(), t0 + std::chrono::seconds(1));

  EXPECT_TRUE(places.expire(t0).empty());
  EXPECT_EQ(places.expire(t0 + std::chrono::seconds(1)), std::vector<int>{1});
  EXPECT_EQ(places.next_expiry(), t0 + std::chrono::seconds(3));
  EXPECT_EQ(places.claim("", true).player, 1) << "pad 1 is anyone's again";
  EXPECT_EQ(places.claim(a, true).player, 1);
  EXPECT_FALSE(places.claim(a, true).returning) << "no longer kept for its id";

  // Its page comes back: the keeping ends with it.
  places.seat(2, second);
  EXPECT_FALSE(places.next_expiry());
  EXPECT_TRUE(places.expire(t0 + std::chrono::hours(1)).empty());

  places.keep(2, b, t0 + std::chrono::seconds(5));
  places.keep(3, a, t0 + std::chrono::seconds(6));
  EXPECT_EQ(places.drop_kept(), (std::vector<int>{2, 3}));
  EXPECT_FALSE(places.next_expiry());
  EXPECT_EQ(places.claim("", true).player, 1);

  places.seat(4, first);
  places.free(4);
  EXPECT_EQ(places.page(4), nullptr);
}

// Numbers from outside 1..4 are nobody's place.
TEST(PlayerPlaces, NumbersOutOfRangeAreIgnored) {
  PlayerPlaces places;
  auto stray = std::make_shared<FakePage>("AAAAAAAAAAAAAAAAAAAAAA");
  for (int player : {0, -1, MAX_PLAYER_PADS + 1}) {
    places.seat(player, stray);
    places.keep(player, stray->page_id(), Clock::now());
    places.free(player);
    EXPECT_FALSE(places.holds(player, stray.get()));
    EXPECT_EQ(places.page(player), nullptr);
  }
  EXPECT_FALSE(places.next_expiry());
  EXPECT_EQ(places.claim(stray->page_id(), true).player, 1);
}

// A page that is gone without a word leaves its place free, never kept.
TEST(PlayerPlaces, APageThatIsGoneLeavesItsPlace) {
  PlayerPlaces places;
  auto page = std::make_shared<FakePage>("AAAAAAAAAAAAAAAAAAAAAA");
  places.seat(1, page);
  page.reset();
  const PlayerPlaces::Claim claim = places.claim("AAAAAAAAAAAAAAAAAAAAAA", true);
  EXPECT_EQ(claim.player, 1);
  EXPECT_FALSE(claim.returning);
}

}  // namespace
