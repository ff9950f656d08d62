// The live view's frames: the area-averaging scaler, the frame size, change
// detection, and the JPEG that comes out, on a screen the test controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "area_scaler.h"
#include "live_frames.h"
#include "live_frames_testing.h"
#include "picture_test_support.h"

namespace {

// 4-byte B, G, R, x pixels from 0xRRGGBB colours, top row first.
std::vector<uint8_t> bgrx(const std::vector<uint32_t>& colours) {
  std::vector<uint8_t> out(colours.size() * 4);
  for (size_t i = 0; i < colours.size(); ++i) {
    out[4 * i] = uint8_t(colours[i]), out[4 * i + 1] = uint8_t(colours[i] >> 8), out[4 * i + 2] = uint8_t(colours[i] >> 16);
    out[4 * i + 3] = 0;
  }
  return out;
}

std::vector<uint8_t> scale(const std::vector<uint8_t>& pixels, int w, int h, int tw, int th) {
  AreaScaler scaler;
  std::vector<uint8_t> out(size_t(tw) * th * 4);
  scaler.scale(AreaScaler::Source{pixels.data(), ptrdiff_t(w) * 4, w, h}, tw, th, out.data());
  return out;
}

TEST(AreaScaler, OneColourStaysExactlyThatColourAtAnyRatio) {
  const std::vector<uint8_t> flat = bgrx(std::vector<uint32_t>(1920 * 9, 0x3C91E7));
  for (const auto& [tw, th] : std::vector<std::pair<int, int>>{{1280, 6}, {1919, 9}, {7, 1}, {1920, 9}, {333, 5}}) {
    const std::vector<uint8_t> out = scale(flat, 1920, 9, tw, th);
    for (size_t i = 0; i < out.size(); i += 4)
      ASSERT_TRUE(out[i] == 0xE7 && out[i + 1] == 0x91 && out[i + 2] == 0x3C) << tw << "x" << th << " at " << i / 4;
  }
}

TEST(AreaScaler, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
  // Halving: each output pixel is the mean of its 2x2 block.
  const std::vector<uint8_t> quad = bgrx({0x000000, 0x646464, 0xFF0000, 0x0000FF,  //
                                          0xC8C8C8, 0x646464, 0xFF0000, 0x0000FF});
  std::vector<uint8_t> out = scale(quad, 4, 2, 2, 1);
  EXPECT_EQ(out[0], 0x64);  // (0 + 100 + 200 + 100) / 4 in every channel
  EXPECT_EQ(out[2], 0x64);
  EXPECT_EQ(out[4], 0x80);  // blue: (0 + 255 + 0 + 255) / 4, rounded
  EXPECT_EQ(out[6], 0x80);  // red likewise
  // Three to two: the middle source pixel is shared half and half, so the
  // outputs are (2a + b) / 3 and (b + 2c) / 3.
  const std::vector<uint8_t> row = bgrx({0x000000, 0x5A5A5A, 0xB4B4B4});
  out = scale(row, 3, 1, 2, 1);
  EXPECT_NEAR(out[0], 30, 1);
  EXPECT_NEAR(out[4], 150, 1);
}

// Where `out` (tw x th, from the w x h `pixels`) strays more than `tolerance`
// from the plain area average of any channel, worked out in floating point:
// the first such place, or "" when there is none. Source pixel (x, y) spans
// [x, x + 1) x [y, y + 1); output pixel (ox, oy) spans [ox, ox + 1) x
// [oy, oy + 1) times w / tw across and h / th down.
std::string strays_from_area_average(const std::vector<uint8_t>& pixels, int w, int h,
                                     const std::vector<uint8_t>& out, int tw, int th, int tolerance) {
  const double step_x = double(w) / tw, step_y = double(h) / th;
  const auto overlap = [](int j, double from, double to) {
    return std::max(0.0, std::min(to, j + 1.0) - std::max(from, double(j)));
  };
  for (int oy = 0; oy < th; ++oy)
    for (int ox = 0; ox < tw; ++ox) {
      const double x0 = ox * step_x, x1 = (ox + 1) * step_x, y0 = oy * step_y, y1 = (oy + 1) * step_y;
      double sum[3] = {0, 0, 0};
      for (int y = int(y0); y < h && y < y1; ++y) {
        double b = 0, g = 0, r = 0;
        for (int x = int(x0); x < w && x < x1; ++x) {
          const uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
          const double part = overlap(x, x0, x1);
          b += part * p[0], g += part * p[1], r += part * p[2];
        }
        const double part = overlap(y, y0, y1);
        sum[0] += part * b, sum[1] += part * g, sum[2] += part * r;
      }
      for (int c = 0; c < 3; ++c) {
        const double mean = sum[c] / (step_x * step_y);
        const int got = out[(size_t(oy) * tw + ox) * 4 + c];
        if (std::abs(got - mean) > tolerance)
          return "(" + std::to_string(ox) + "," + std::to_string(oy) + ") channel " + std::to_string(c) + ": " +
                 std::to_string(got) + ", area average " + std::to_string(mean);
      }
    }
  return "";
}

TEST(AreaScaler, NarrowPicturesOfWideScreensAreTheAreaAverage) {
  // Many source pixels to one output pixel, as a phone asking for a narrow
  // Live picture of a large screen gets: every weight must stay in range and
  // every sum within its bytes. A few rows across, shrunk by 3 to 2 (then the
  // same transposed: a few columns, tall screens), keep the run short.
  struct Picture {
    const char* name;
    uint32_t (*colour)(int along, int across, int length);  // 0xRRGGBB
  };
  const Picture pictures[] = {
      {"greys the same along the axis",
       [](int, int across, int) { return 0x010101u * uint32_t(40 + across * 71 % 176); }},
      {"a gradient along the axis",
       [](int along, int across, int length) {
         const auto up = uint32_t(int64_t(along) * 255 / (length - 1));
         return up | (255 - up) << 8 | uint32_t(across * 90) << 16;
       }},
      {"white", [](int, int, int) { return 0xFFFFFFu; }},
  };
  constexpr int kAcross = 3, kAcrossShown = 2;
  for (const int length : {1280, 1366, 1920, 2561, 3840, 7680}) {
    // Every size up to where one output pixel covers 16 source pixels or
    // fewer, then a sample of the rest up to the full size.
    std::vector<int> sizes;
    for (int n = 1; n <= length / 16; ++n) sizes.push_back(n);
    for (int n = sizes.back() + length / 16; n < length - 1; n += length / 16) sizes.push_back(n);
    sizes.insert(sizes.end(), {length - 1, length});
    for (const Picture& picture : pictures)
      for (const bool down : {false, true}) {
        // Along the rows (down false) or along the columns.
        const int w = down ? kAcross : length, h = down ? length : kAcross;
        std::vector<uint32_t> colours(size_t(w) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            colours[size_t(y) * w + x] = down ? picture.colour(y, x, h) : picture.colour(x, y, w);
        const std::vector<uint8_t> pixels = bgrx(colours);
        std::string wrong_sizes, first_stray;
        for (const int n : sizes) {
          const int tw = down ? kAcrossShown : n, th = down ? n : kAcrossShown;
          const std::string stray = strays_from_area_average(pixels, w, h, scale(pixels, w, h, tw, th), tw, th, 2);
          if (stray.empty()) continue;
          wrong_sizes += " " + std::to_string(n);
          if (first_stray.empty()) first_stray = std::to_string(tw) + "x" + std::to_string(th) + " at " + stray;
        }
        EXPECT_EQ(wrong_sizes, "") << picture.name << ", " << w << "x" << h << "; first: " << first_stray;
      }
  }
}

// A screen the test paints: 32-bit, top-down, reports no changes.
class PaintedScreen : public ScreenGrabber {
 public:
  PaintedScreen(int w, int h, uint32_t colour) : w_(w), h_(h), pixels_(bgrx(std::vector<uint32_t>(size_t(w) * h, colour))) {}
  bool grab(ScreenImage* image) override {
    ++grabs;
    image->width = w_;
    image->height = h_;
    image->bits_per_pixel = 32;
    image->first_row = pixels_.data();
    image->row_step = ptrdiff_t(w_) * 4;
    return true;
  }
  bool wait_for_change(int) override { return true; }
  bool reports_changes() const override { return false; }
  void paint(int x, int y, uint32_t colour) {
    uint8_t* p = &pixels_[(size_t(y) * w_ + x) * 4];
    p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16);
  }
  void paint_block(int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) paint(x, y, colour);
  }
  // A soft diagonal wash, so that scaling and compression have something to do.
  void wash() {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) paint(x, y, uint32_t((x * 255 / w_) << 16 | (y * 255 / h_) << 8 | 0x60));
  }
  int grabs = 0;

 private:
  int w_, h_;
  std::vector<uint8_t> pixels_;
};

// A frame maker on a screen the test paints; frames land in `out` after 16
// bytes of header room.
struct PaintedMaker {
  PaintedMaker(int w, int h, uint32_t colour)
      : screen(new PaintedScreen(w, h, colour)), maker(std::unique_ptr<ScreenGrabber>(screen)) {}
  LiveFrameResult make(int width, int quality, bool whole) { return maker.make(width, quality, whole, out, 16, &info); }
  PaintedScreen* screen;  // owned by the maker
  LiveFrameMaker maker;
  std::vector<uint8_t> out;
  LiveFrameInfo info;
};

TEST(LiveFrames, FrameSizeFollowsThePageUpToTheScreen) {
  struct Case {
    int sw, sh, asked, w, h;
  };
  const Case cases[] = {{1920, 1080, 1280, 1280, 720}, {1920, 1080, 4000, 1920, 1080}, {1280, 800, 776, 776, 485},
                        {1920, 1080, 1, 1, 1},          {1024, 4, 16, 16, 1}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    LiveFrameMaker::frame_size(c.sw, c.sh, c.asked, &w, &h);
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " asked " << c.asked;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " asked " << c.asked;
  }
}

TEST(LiveFrames, AFrameOnlyWhenAPixelChangedUnlessAskedForOne) {
  PaintedMaker m(320, 200, 0x2080C0);
  ASSERT_EQ(m.make(160, 50, false), LiveFrameResult::Made);  // nothing seen before
  EXPECT_EQ(m.make(160, 50, false), LiveFrameResult::Unchanged);
  EXPECT_EQ(m.make(160, 50, true), LiveFrameResult::Made);
  m.screen->paint(319, 199, 0xFFFFFF);  // the last pixel of the last row
  EXPECT_EQ(m.make(160, 50, false), LiveFrameResult::Made);
  EXPECT_EQ(m.make(160, 50, false), LiveFrameResult::Unchanged);
  EXPECT_EQ(m.screen->grabs, 5);
}

TEST(LiveFrames, TheJpegAfterTheHeaderRoomShowsTheScreenAtTheAskedSize) {
  LiveFrameMaker maker(std::make_unique<PaintedScreen>(640, 400, 0x2080C0));
  std::vector<uint8_t> out(16, 0xAB);
  LiveFrameInfo info;
  ASSERT_EQ(maker.make(320, 50, true, out, 16, &info), LiveFrameResult::Made);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(info.screen_width, 640);
  EXPECT_EQ(info.screen_height, 400);
  ScopedWorkDir dir;
  write_whole_file("frame.jpg", std::vector<uint8_t>(out.begin() + 16, out.end()));
  const DecodedJpeg jpeg = decode_jpeg_file("frame.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 320);
  EXPECT_EQ(jpeg.height, 200);
  EXPECT_FALSE(jpeg.progressive);
  EXPECT_TRUE(colour_near(jpeg.at(160, 100), 0x2080C0, 8));
  // Quality 50: the standard luminance table unscaled.
  EXPECT_EQ(jpeg.luma_quant[0], 16);
  ASSERT_EQ(maker.make(320, 90, true, out, 16, &info), LiveFrameResult::Made);
  write_whole_file("frame.jpg", std::vector<uint8_t>(out.begin() + 16, out.end()));
  EXPECT_LT(decode_jpeg_file("frame.jpg").luma_quant[0], 16);
}

// The JPEG of a frame made into `out` after 16 bytes of header room.
DecodedJpeg decode_frame(const std::vector<uint8_t>& out) {
  write_whole_file("frame.jpg", std::vector<uint8_t>(out.begin() + 16, out.end()));
  return decode_jpeg_file("frame.jpg");
}

// A page's picture: whole frames replace it, parts are drawn over it.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  void draw(const DecodedJpeg& jpeg, const LiveFrameInfo& info) {
    if (info.whole()) width = info.width, height = info.height, pixels.assign(size_t(width) * height, 0);
    for (int y = 0; y < jpeg.height; ++y)
      for (int x = 0; x < jpeg.width; ++x) pixels[size_t(info.part_y + y) * width + info.part_x + x] = jpeg.at(x, y);
  }
};

// A whole picture made now, and the page's picture, agree everywhere (within
// what compression changes at the edges of the parts drawn).
void expect_page_shows_a_whole_picture_made_now(PaintedMaker& m, int width, const Canvas& canvas) {
  ASSERT_EQ(m.make(width, 90, true), LiveFrameResult::Made);
  ASSERT_TRUE(m.info.whole());
  const DecodedJpeg whole = decode_frame(m.out);
  ASSERT_EQ(canvas.width, whole.width);
  ASSERT_EQ(canvas.height, whole.height);
  int wrong = 0;
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width; ++x)
      if (!colour_near(canvas.pixels[size_t(y) * canvas.width + x], whole.at(x, y), 24) && ++wrong <= 3)
        ADD_FAILURE() << "at " << x << "," << y << std::hex << ": page " << canvas.pixels[size_t(y) * canvas.width + x]
                      << ", whole " << whole.at(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST(LiveFrames, APartAroundTheChangeDrawnOverTheFrameBeforeGivesTheWholePicture) {
  // Screen 640x400 shown at its own size, halved, and at an odd ratio.
  for (const int width : {640, 320, 233}) {
    SCOPED_TRACE(width);
    PaintedMaker m(640, 400, 0);
    m.screen->wash();
    std::vector<uint8_t>& out = m.out;
    LiveFrameInfo& info = m.info;
    ScopedWorkDir dir;
    Canvas canvas;
    ASSERT_EQ(m.make(width, 90, true), LiveFrameResult::Made);
    ASSERT_TRUE(info.whole());
    canvas.draw(decode_frame(out), info);

    m.screen->paint_block(300, 130, 380, 170, 0xF0F0F0);  // a window moved in
    ASSERT_EQ(m.make(width, 90, false), LiveFrameResult::Made);
    EXPECT_FALSE(info.whole());
    // On 16-pixel boundaries, around the change, and well short of the picture.
    EXPECT_EQ(info.part_x % 16, 0);
    EXPECT_EQ(info.part_y % 16, 0);
    EXPECT_LE(info.part_x, 300 * width / 640);
    EXPECT_LE(info.part_y, 130 * width / 640);
    EXPECT_GE(info.part_x + info.part_width, 380 * width / 640);
    EXPECT_GE(info.part_y + info.part_height, 170 * width / 640);
    EXPECT_LT(info.part_width * info.part_height * 4, info.width * info.height);
    const DecodedJpeg part = decode_frame(out);
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.width, info.part_width);
    EXPECT_EQ(part.height, info.part_height);
    canvas.draw(part, info);

    expect_page_shows_a_whole_picture_made_now(m, width, canvas);
  }
}

TEST(LiveFrames, AChangeWhoseFrameFailedToCompressIsInTheNextPart) {
  struct Case {
    const char* name;
    int width;
    bool more;  // another change, far from the first, before the next frame
  };
  const Case cases[] = {{"own size, nothing more", 640, false},
                        {"own size, another change", 640, true},
                        {"scaled, nothing more", 233, false},
                        {"scaled, another change", 233, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintedMaker m(640, 400, 0);
    m.screen->wash();
    ScopedWorkDir dir;
    Canvas canvas;
    ASSERT_EQ(m.make(c.width, 90, true), LiveFrameResult::Made);
    canvas.draw(decode_frame(m.out), m.info);

    m.screen->paint_block(40, 30, 120, 70, 0xF0F0F0);
    fail_live_compressions_for_testing(1);
    const LiveFrameResult failed = m.make(c.width, 90, false);
    fail_live_compressions_for_testing(0);  // in case that frame never reached compression
    ASSERT_EQ(failed, LiveFrameResult::NoScreen);  // nothing for the page

    if (c.more) m.screen->paint_block(560, 340, 600, 380, 0x101010);
    const LiveFrameResult next = m.make(c.width, 90, false);
    EXPECT_EQ(next, LiveFrameResult::Made);  // the first change is still news
    if (next != LiveFrameResult::Made) continue;
    EXPECT_FALSE(m.info.whole());
    canvas.draw(decode_frame(m.out), m.info);
    expect_page_shows_a_whole_picture_made_now(m, c.width, canvas);
  }
}

TEST(LiveFrames, AWholePictureAfterTheSizeChangedAndBack) {
  PaintedMaker m(640, 400, 0x2080C0);
  ASSERT_EQ(m.make(320, 50, true), LiveFrameResult::Made);
  m.screen->paint_block(0, 0, 8, 8, 0xFFFFFF);
  // The screen's own size: a part of the screen as kept (which picture the
  // page holds is the streamer's to know; it asks for a whole one then).
  ASSERT_EQ(m.make(640, 50, false), LiveFrameResult::Made);
  EXPECT_FALSE(m.info.whole());
  m.screen->paint_block(600, 380, 640, 400, 0xFFFFFF);
  ASSERT_EQ(m.make(640, 50, false), LiveFrameResult::Made);
  // Back to 320: the scaled copy missed the change made meanwhile.
  m.screen->paint_block(100, 100, 104, 104, 0x000000);
  ASSERT_EQ(m.make(320, 50, false), LiveFrameResult::Made);
  EXPECT_TRUE(m.info.whole());
  ScopedWorkDir dir;
  const DecodedJpeg jpeg = decode_frame(m.out);
  EXPECT_TRUE(colour_near(jpeg.at(316, 196), 0xFFFFFF, 24)) << std::hex << jpeg.at(316, 196);
}

}  // namespace
