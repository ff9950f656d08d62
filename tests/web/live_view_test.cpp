// The page's Live view on the PC's side: its commands, its frame header, and
// the streamer's rules (one frame in flight, a frame only after a change,
// none after "live off"), on a screen the test paints.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "live_view.h"

namespace {

TEST(LiveCommand, ReadsTheThreeKindsAndRefusesWhatIsBroken) {
  using K = LiveCommand::Kind;
  struct Case {
    const char* text;
    K kind;
    int width, quality;
    uint32_t frame;
  };
  const Case cases[] = {
      {"live on 1280 50", K::On, 1280, 50, 0},    {"live on 776", K::On, 776, 50, 0},
      {"live on 16 1", K::On, 16, 1, 0},          {"live on 16384 100", K::On, 16384, 100, 0},
      {"live off", K::Off, 0, 50, 0},             {"live ack 7", K::Ack, 0, 50, 7},
      {"live ack 4294967295", K::Ack, 0, 50, 4294967295u},
      {"live on 15 50", K::Invalid, 0, 50, 0},    {"live on 16385", K::Invalid, 0, 50, 0},
      {"live on 1280 0", K::Invalid, 0, 50, 0},   {"live on 1280 101", K::Invalid, 0, 50, 0},
      {"live on -5", K::Invalid, 0, 50, 0},       {"live on 12x", K::Invalid, 0, 50, 0},
      {"live on", K::Invalid, 0, 50, 0},          {"live on 1280 50 9", K::Invalid, 0, 50, 0},
      {"live ack", K::Invalid, 0, 50, 0},         {"live ack 4294967296", K::Invalid, 0, 50, 0},
      {"live off now", K::Invalid, 0, 50, 0},     {"live dance", K::Invalid, 0, 50, 0},
      {"hello", K::NotLive, 0, 50, 0},            {"", K::NotLive, 0, 50, 0},
      {"lively on 5", K::NotLive, 0, 50, 0},
  };
  for (const Case& c : cases) {
    const LiveCommand command = parse_live_command(c.text);
    EXPECT_EQ(command.kind, c.kind) << c.text;
    if (c.kind == K::On) {
      EXPECT_EQ(command.width, c.width) << c.text;
      EXPECT_EQ(command.quality, c.quality) << c.text;
    }
    if (c.kind == K::Ack) {
      EXPECT_EQ(command.frame, c.frame) << c.text;
    }
  }
}

TEST(LiveHeader, MagicFrameSizesCaptureTimeAndPartBigEndian) {
  uint8_t header[LIVE_HEADER_SIZE];
  LiveFrameInfo info;
  info.width = 1280, info.height = 720, info.screen_width = 1920, info.screen_height = 1080;
  info.part_x = 272, info.part_y = 32, info.part_width = 240, info.part_height = 0x0100;
  write_live_header(header, 0x01020304, info, 0xF1E2D3C4);
  const uint8_t expected[LIVE_HEADER_SIZE] = {'L',  'I',  'V',  'E',  1,    2,    3,    4,    0x05, 0x00,
                                              0x02, 0xD0, 0x07, 0x80, 0x04, 0x38, 0xF1, 0xE2, 0xD3, 0xC4,
                                              0x01, 0x10, 0x00, 0x20, 0x00, 0xF0, 0x01, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(header, header + LIVE_HEADER_SIZE), std::vector<uint8_t>(expected, expected + LIVE_HEADER_SIZE));
}

// The screen the streamer grabs: 64x40, one colour the test changes, and a
// spot of another at (g_spot_x, g_spot_y) when g_spot_x >= 0.
std::mutex g_screen_lock;
uint8_t g_screen_colour = 0x40;
int g_spot_x = -1, g_spot_y = 0;

class TestScreen : public ScreenGrabber {
 public:
  bool grab(ScreenImage* image) override {
    {
      std::lock_guard<std::mutex> lock(g_screen_lock);
      pixels_.assign(64 * 40 * 4, g_screen_colour);
      if (g_spot_x >= 0) pixels_[size_t(g_spot_y * 64 + g_spot_x) * 4] = uint8_t(g_screen_colour + 0x20);
    }
    image->width = 64;
    image->height = 40;
    image->bits_per_pixel = 32;
    image->first_row = pixels_.data();
    image->row_step = 64 * 4;
    return true;
  }
  bool wait_for_change(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  bool reports_changes() const override { return false; }

 private:
  std::vector<uint8_t> pixels_;
};

std::unique_ptr<ScreenGrabber> make_test_screen() { return std::make_unique<TestScreen>(); }

void repaint(uint8_t colour, int spot_x = -1, int spot_y = 0) {
  std::lock_guard<std::mutex> lock(g_screen_lock);
  g_screen_colour = colour;
  g_spot_x = spot_x;
  g_spot_y = spot_y;
}

// The part of the picture a frame message holds: x, y, width, height.
std::array<int, 4> part_of(const std::vector<uint8_t>& m) {
  auto at = [&](size_t i) { return int(m.at(i)) << 8 | m.at(i + 1); };
  return {at(20), at(22), at(24), at(26)};
}

// What one page received.
class Inbox {
 public:
  LiveDelivery delivery() {
    return [this](LiveMessage message) {
      std::lock_guard<std::mutex> lock(lock_);
      messages_.push_back(std::move(message));
      arrived_.notify_all();
    };
  }
  // The next frame's number within `ms`, 0 when none came.
  uint32_t next(int ms = 2000) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !messages_.empty(); })) return 0;
    LiveMessage m = messages_.front();
    messages_.pop_front();
    last_ = *m;
    return uint32_t(m->at(4)) << 24 | uint32_t(m->at(5)) << 16 | uint32_t(m->at(6)) << 8 | m->at(7);
  }
  const std::vector<uint8_t>& last() const { return last_; }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<LiveMessage> messages_;
  std::vector<uint8_t> last_;
};

constexpr int kQuietMs = 300;  // many polls of the streamer

TEST(LiveStreamer, OneFrameInFlightAndOnlyAfterAChange) {
  repaint(0x40);
  LiveStreamer streamer(make_test_screen, 5);
  Inbox page;
  streamer.turn_on(1, 32, 50, page.delivery());
  const uint32_t first = page.next();
  ASSERT_NE(first, 0u);
  ASSERT_GT(page.last().size(), LIVE_HEADER_SIZE + 100);
  EXPECT_EQ(page.last()[8] << 8 | page.last()[9], 32);   // width asked for
  EXPECT_EQ(page.last()[10] << 8 | page.last()[11], 20);  // the screen's proportions
  EXPECT_EQ(part_of(page.last()), (std::array<int, 4>{0, 0, 32, 20}));  // the whole picture first
  EXPECT_EQ(page.last()[LIVE_HEADER_SIZE], 0xFF);          // a JPEG begins
  EXPECT_EQ(page.last()[LIVE_HEADER_SIZE + 1], 0xD8);

  // Changed, but the frame is neither written nor acknowledged: nothing.
  repaint(0x80);
  EXPECT_EQ(page.next(kQuietMs), 0u);
  streamer.written(1);
  EXPECT_EQ(page.next(kQuietMs), 0u);
  streamer.acknowledged(1, first + 5);  // not the frame in flight
  EXPECT_EQ(page.next(kQuietMs), 0u);
  streamer.acknowledged(1, first);
  const uint32_t second = page.next();
  EXPECT_EQ(second, first + 1);

  // Acknowledged, but the screen stands still: nothing, and nothing compressed.
  streamer.written(1);
  streamer.acknowledged(1, second);
  const LiveStats before = streamer.stats();
  EXPECT_EQ(page.next(kQuietMs), 0u);
  const LiveStats after = streamer.stats();
  EXPECT_EQ(after.frames, before.frames);
  EXPECT_GT(after.unchanged, before.unchanged);
  EXPECT_EQ(after.encode_ms, before.encode_ms);
  repaint(0xC0);
  EXPECT_EQ(page.next(), second + 1);
}

TEST(LiveStreamer, PartsAfterTheWholePictureAndTheWholeAgainWhenAskedEvenIfNothingChanged) {
  repaint(0x40);
  LiveStreamer streamer(make_test_screen, 5);
  Inbox page;
  streamer.turn_on(3, 64, 50, page.delivery());
  uint32_t frame = page.next();
  ASSERT_NE(frame, 0u);
  EXPECT_EQ(part_of(page.last()), (std::array<int, 4>{0, 0, 64, 40}));
  auto take = [&] {
    streamer.written(3);
    streamer.acknowledged(3, frame);
  };
  // One pixel changes at (40, 20): the part is the 16-pixel block around it.
  take();
  repaint(0x40, 40, 20);
  frame = page.next();
  ASSERT_NE(frame, 0u);
  EXPECT_EQ(part_of(page.last()), (std::array<int, 4>{32, 16, 16, 16}));
  // The page lost a part and asks again: the whole picture, unchanged as it is.
  take();
  streamer.turn_on(3, 64, 50, page.delivery());
  frame = page.next();
  ASSERT_NE(frame, 0u);
  EXPECT_EQ(part_of(page.last()), (std::array<int, 4>{0, 0, 64, 40}));
  take();
  EXPECT_EQ(page.next(kQuietMs), 0u);
}

TEST(LiveStreamer, NoFramesAfterOffAndAFreshStartForTheNextPage) {
  repaint(0x40);
  LiveStreamer streamer(make_test_screen, 5);
  Inbox first_page, second_page;
  streamer.turn_on(7, 64, 50, first_page.delivery());
  const uint32_t frame = first_page.next();
  ASSERT_NE(frame, 0u);
  streamer.written(7);
  streamer.acknowledged(7, frame);
  streamer.turn_off(7);
  repaint(0x90);
  EXPECT_EQ(first_page.next(kQuietMs), 0u);
  streamer.turn_off(8);  // another page's "off" changes nothing for page 7 (already off)

  // Page 7 has a frame in flight that never comes back; page 8 does not wait for it.
  streamer.turn_on(7, 64, 50, first_page.delivery());
  ASSERT_NE(first_page.next(), 0u);
  streamer.turn_on(8, 48, 50, second_page.delivery());
  ASSERT_NE(second_page.next(), 0u);
  EXPECT_EQ(second_page.last()[8] << 8 | second_page.last()[9], 48);
  EXPECT_EQ(first_page.next(kQuietMs), 0u);  // page 7 was replaced
}

}  // namespace
