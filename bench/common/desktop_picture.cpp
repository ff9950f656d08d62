#include "desktop_picture.h"

#include <random>

// Something like a desktop: gradient background, flat windows, and areas of
// fine detail (text-like noise).
std::vector<uint32_t> desktop_like_frame(int width, int height) {
  std::vector<uint32_t> colours(size_t(width) * height);
  std::mt19937 rng(1234);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      colours[size_t(y) * width + x] = (uint32_t(40 + y * 120 / height) << 16) |
                                       (uint32_t(60 + x * 100 / width) << 8) | 160;
  struct Window {
    int x, y, w, h;
    uint32_t colour;
    bool text;
  };
  const Window windows[] = {{100, 80, 900, 600, 0xF0F0F0, true},  {700, 300, 800, 500, 0xFFFFFF, true},
                            {1300, 100, 500, 300, 0x2D2D30, false}, {0, 1040, 1920, 40, 0x202020, false},
                            {200, 750, 600, 250, 0xFFFFFF, true}};
  for (const Window& w : windows) {
    for (int y = w.y; y < w.y + w.h && y < height; ++y) {
      for (int x = w.x; x < w.x + w.w && x < width; ++x) {
        uint32_t c = w.colour;
        // Lines of "glyphs": dark pixels in rows of 16 with gaps.
        if (w.text && (y - w.y) % 16 > 3 && (y - w.y) % 16 < 13 && (x - w.x) % 80 < 70 && rng() % 3 == 0)
          c = 0x101010 + (rng() % 0x30) * 0x010101;
        colours[size_t(y) * width + x] = c;
      }
    }
  }
  return colours;
}
