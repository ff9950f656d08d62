// The portal stream's latest frame: every pixel order PipeWire may deliver,
// turned into the BGRx rows the encoder takes; the frame kept and copied at
// once however long ago it came; waiters woken by a new one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "latest_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pixel of colour R=0x11 G=0x22 B=0x33 (alpha or padding 0x44) in each order.
struct LayoutCase {
  RawPixelLayout layout;
  std::vector<uint8_t> pixel;
};
const LayoutCase kLayouts[] = {
    {RawPixelLayout::BGRx, {0x33, 0x22, 0x11, 0x44}}, {RawPixelLayout::RGBx, {0x11, 0x22, 0x33, 0x44}},
    {RawPixelLayout::xRGB, {0x44, 0x11, 0x22, 0x33}}, {RawPixelLayout::xBGR, {0x44, 0x33, 0x22, 0x11}},
    {RawPixelLayout::BGR, {0x33, 0x22, 0x11}},        {RawPixelLayout::RGB, {0x11, 0x22, 0x33}},
};

// A frame of `width` x `height` in `layout`, whose rows are `stride` bytes
// apart: pixel (x, y) has red x, green y, blue 0x33; the padding is 0xEE.
std::vector<uint8_t> make_frame(RawPixelLayout layout, int width, int height, size_t stride) {
  const int bytes = raw_pixel_bytes(layout);
  std::vector<uint8_t> data(stride * size_t(height), 0xEE);
  for (const LayoutCase& c : kLayouts) {
    if (c.layout != layout) continue;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = data.data() + size_t(y) * stride + size_t(x) * size_t(bytes);
        for (int i = 0; i < bytes; ++i) {
          uint8_t v = c.pixel[size_t(i)];
          p[i] = v == 0x11 ? uint8_t(x) : v == 0x22 ? uint8_t(y) : v;
        }
      }
    }
  }
  return data;
}

TEST(LatestFrame, EveryPixelOrderBecomesBgrxRowsTopDown) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(int(c.layout));
    const int width = 5, height = 3;
    const size_t stride = size_t(width) * size_t(raw_pixel_bytes(c.layout)) + 7;  // padded rows
    const std::vector<uint8_t> data = make_frame(c.layout, width, height, stride);
    LatestFrame frames;
    ASSERT_TRUE(frames.publish(RawFrame{c.layout, width, height, stride, data.data()}));
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    uint64_t sequence = 0;
    ASSERT_TRUE(frames.copy_bgrx(out, &w, &h, &sequence));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(sequence, 1u);
    ASSERT_EQ(out.size(), size_t(width * height * 4));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = out.data() + size_t(y * width + x) * 4;
        EXPECT_EQ(p[0], 0x33) << x << "," << y;     // blue
        EXPECT_EQ(p[1], uint8_t(y)) << x << "," << y;  // green
        EXPECT_EQ(p[2], uint8_t(x)) << x << "," << y;  // red
        EXPECT_EQ(p[3], 0) << x << "," << y;
      }
    }
  }
}

TEST(LatestFrame, MalformedFramesAreNotKept) {
  const std::vector<uint8_t> data(64, 1);
  const RawFrame bad[] = {
      {RawPixelLayout::BGRx, 0, 2, 16, data.data()},   // no width
      {RawPixelLayout::BGRx, 2, 0, 16, data.data()},   // no height
      {RawPixelLayout::BGRx, 4, 2, 15, data.data()},   // rows shorter than their pixels
      {RawPixelLayout::BGRx, 2, 2, 8, nullptr},        // no memory
  };
  for (const RawFrame& frame : bad) {
    LatestFrame frames;
    EXPECT_FALSE(frames.publish(frame));
    std::vector<uint8_t> out;
    int w, h;
    uint64_t sequence;
    EXPECT_FALSE(frames.copy_bgrx(out, &w, &h, &sequence));
    EXPECT_EQ(frames.sequence(), 0u);
  }
}

// The stream sends nothing while the screen stands still: the frame it sent
// last is copied at once, as often as asked, and a wait for a newer one
// lasts its whole limit.
TEST(LatestFrame, AStillScreenIsCopiedAtOnceAndAWaitForANewerOneTimesOut) {
  LatestFrame frames;
  EXPECT_FALSE(frames.wait_newer(0, 20));  // nothing yet
  const std::vector<uint8_t> data = make_frame(RawPixelLayout::BGRx, 4, 4, 16);
  ASSERT_TRUE(frames.publish(RawFrame{RawPixelLayout::BGRx, 4, 4, 16, data.data()}));
  EXPECT_TRUE(frames.wait_newer(0, 0));  // newer than none
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> out;
    int w, h;
    uint64_t sequence = 0;
    const auto began = Clock::now();
    ASSERT_TRUE(frames.copy_bgrx(out, &w, &h, &sequence));
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(500));
    EXPECT_EQ(sequence, 1u);
  }
  const auto began = Clock::now();
  EXPECT_FALSE(frames.wait_newer(1, 50));
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(50));
}

// A waiter on another thread is woken by the next frame, not by its limit.
TEST(LatestFrame, ANewFrameWakesTheWaiter) {
  LatestFrame frames;
  const std::vector<uint8_t> data = make_frame(RawPixelLayout::RGBx, 8, 2, 32);
  ASSERT_TRUE(frames.publish(RawFrame{RawPixelLayout::RGBx, 8, 2, 32, data.data()}));
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = frames.wait_newer(1, 20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto began = Clock::now();
  ASSERT_TRUE(frames.publish(RawFrame{RawPixelLayout::RGBx, 8, 2, 32, data.data()}));
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(frames.sequence(), 2u);
}

// The stream's thread publishes while others copy (Live and a snapshot):
// every copy is one whole frame, never rows of two.
TEST(LatestFrame, CopiesDuringPublishingAreWholeFrames) {
  LatestFrame frames;
  const int width = 64, height = 48;
  std::vector<std::vector<uint8_t>> shades;
  for (int s = 0; s < 4; ++s) shades.emplace_back(size_t(width * height * 4), uint8_t(0x10 * (s + 1)));
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto& shade = shades[size_t(i % 4)];
      frames.publish(RawFrame{RawPixelLayout::BGRx, width, height, size_t(width) * 4, shade.data()});
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::vector<uint8_t> out;
      int w, h;
      uint64_t sequence;
      while (!done) {
        if (!frames.copy_bgrx(out, &w, &h, &sequence)) continue;
        for (size_t i = 0; i < out.size(); i += 4)
          if (out[i] != out[0]) {
            ++torn;
            break;
          }
      }
    });
  }
  publisher.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(frames.sequence(), 2000u);
}

TEST(LatestFrame, ClearForgetsTheFrameAndWakesWaiters) {
  LatestFrame frames;
  const std::vector<uint8_t> data = make_frame(RawPixelLayout::BGR, 2, 2, 6);
  ASSERT_TRUE(frames.publish(RawFrame{RawPixelLayout::BGR, 2, 2, 6, data.data()}));
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = frames.wait_newer(1, 300); });
  frames.clear();
  waiter.join();
  EXPECT_FALSE(result);
  std::vector<uint8_t> out;
  int w, h;
  uint64_t sequence;
  EXPECT_FALSE(frames.copy_bgrx(out, &w, &h, &sequence));
  // The numbering goes on, so a grabber that saw frame 1 hears of the next.
  ASSERT_TRUE(frames.publish(RawFrame{RawPixelLayout::BGR, 2, 2, 6, data.data()}));
  EXPECT_TRUE(frames.wait_newer(1, 0));
}

}  // namespace
