#include "screen_capture_fake.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "snapshot_pixels.h"

FakeScreen::FakeScreen(int32_t width, int32_t height, uint16_t bits_per_pixel,
                       std::vector<uint8_t> dib)
    : dib_(std::move(dib)) {
  description_.width = width;
  description_.height = height;
  description_.bits_per_pixel = bits_per_pixel;
  description_.planes = 1;
  description_.bytes_per_row = device_bytes_per_row(width, bits_per_pixel);
}

int32_t FakeScreen::device_bytes_per_row(int32_t width, uint16_t bits_per_pixel) {
  // Device bitmaps keep their rows word aligned.
  return ((width * bits_per_pixel + 15) / 16) * 2;
}

FakeScreen FakeScreen::from_rgb(int32_t width, int32_t height,
                                const std::vector<uint32_t>& top_down) {
  std::vector<uint8_t> dib(size_t(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + size_t(height - 1 - y) * width * 4;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = top_down[size_t(y) * width + x];
      row[4 * x] = uint8_t(c);
      row[4 * x + 1] = uint8_t(c >> 8);
      row[4 * x + 2] = uint8_t(c >> 16);
      row[4 * x + 3] = 0xFF;
    }
  }
  return FakeScreen(width, height, 32, std::move(dib));
}

bool FakeScreen::describe(BitmapDescription* description) {
  if (describe_fails_) return false;
  *description = description_;
  return true;
}

int FakeScreen::read_dib_rows(const BitmapDescription& d, uint8_t* destination, size_t capacity) {
  if (read_fails_) return 0;
  const size_t stride = dib_row_stride(d.bytes_per_row);
  const size_t rows = std::min<size_t>(size_t(d.height), stride ? capacity / stride : 0);
  const size_t bytes = std::min(rows * stride, dib_.size());
  std::memcpy(destination, dib_.data(), bytes);
  return int(bytes / (stride ? stride : 1));
}
