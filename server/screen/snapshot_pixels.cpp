#include "snapshot_pixels.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Two kept blocks are enough: the pixel buffer and, at 16 and 24 bits, the
// scratch block taken while the pixel buffer is out.
struct KeptBlock {
  uint8_t* block = nullptr;
  size_t size = 0;
};
std::mutex g_kept_lock;
KeptBlock g_kept[2];

}  // namespace

uint8_t* take_snapshot_buffer(size_t size) {
  {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    for (KeptBlock& kept : g_kept) {
      if (kept.block && kept.size == size) {
        uint8_t* block = kept.block;
        kept = KeptBlock{};
        return block;
      }
    }
  }
  return static_cast<uint8_t*>(std::malloc(size));
}

void give_back_snapshot_buffer(uint8_t* block, size_t size) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(g_kept_lock);
  // A free place, else the place of a block of another size (the screen changed).
  KeptBlock* place = nullptr;
  for (KeptBlock& kept : g_kept)
    if (!kept.block) place = &kept;
  if (!place)
    for (KeptBlock& kept : g_kept)
      if (kept.size != size) place = &kept;
  if (!place) {
    std::free(block);  // snapshots on more threads than blocks kept
    return;
  }
  std::free(place->block);
  *place = KeptBlock{block, size};
}

void release_snapshot_buffers() {
  std::lock_guard<std::mutex> lock(g_kept_lock);
  for (KeptBlock& kept : g_kept) {
    std::free(kept.block);
    kept = KeptBlock{};
  }
}

size_t dib_row_stride(int32_t bytes_per_row) {
  if (bytes_per_row <= 0) return 0;
  return ((size_t(bytes_per_row) * 8 + 31) / 32) * 4;
}

size_t snapshot_buffer_size(const BitmapDescription& d) {
  if (d.width <= 0 || d.height <= 0) return 0;
  const uint64_t base = (uint64_t(d.height) + 1) * uint64_t(d.width) * 4;
  // Deeper than 32 bits per pixel the DIB rows would not fit in the base size.
  const uint64_t dib = uint64_t(dib_row_stride(d.bytes_per_row)) * uint64_t(d.height);
  const uint64_t size = base > dib ? base : dib;
  if (size > uint64_t(std::numeric_limits<ptrdiff_t>::max())) return 0;
  return size_t(size);
}

void convert_bgrx_to_rgb_in_place(uint8_t* pixels, size_t count) {
  // In place from the start: pixel k's output (3k..3k+2) lies below the
  // source of every later pixel (4k+4 on), and its own bytes are read first.
  // The loop runs at memory speed (about 1 ms for a full-HD frame); blockwise
  // and word-wise variants measured slower (bench/snapshot).
  for (size_t k = 0; k < count; ++k) {
    const uint8_t b = pixels[4 * k], g = pixels[4 * k + 1], r = pixels[4 * k + 2];
    pixels[3 * k] = r;
    pixels[3 * k + 1] = g;
    pixels[3 * k + 2] = b;
  }
}

namespace {

// 16 and 24 bits: rows at the DIB stride go to a zeroed scratch block of the
// pixel buffer's size, which is then copied back over the pixel buffer.
template <typename ConvertPixel>
bool convert_via_scratch(uint8_t* pixels, const BitmapDescription& d, size_t bytes_per_pixel,
                         ConvertPixel convert_pixel) {
  const size_t size = snapshot_buffer_size(d);
  uint8_t* scratch = take_snapshot_buffer(size);
  if (!scratch) return false;
  std::memset(scratch, 0, size);
  const size_t stride = dib_row_stride(d.bytes_per_row);
  const size_t width = size_t(d.width);
  for (size_t y = 0; y < size_t(d.height); ++y) {
    const uint8_t* src = pixels + y * stride;
    uint8_t* dst = scratch + y * width * 3;
    for (size_t x = 0; x < width; ++x) convert_pixel(src + x * bytes_per_pixel, dst + 3 * x);
  }
  std::memcpy(pixels, scratch, (size_t(d.height) + 1) * width * 3);
  give_back_snapshot_buffer(scratch, size);
  return true;
}

}  // namespace

bool convert_dib_to_rgb(uint8_t* pixels, const BitmapDescription& d) {
  switch (d.bits_per_pixel) {
    case 32:
      convert_bgrx_to_rgb_in_place(pixels, size_t(d.width) * size_t(d.height));
      return true;
    case 24:
      return convert_via_scratch(pixels, d, 3, [](const uint8_t* s, uint8_t* rgb) {
        rgb[0] = s[2];
        rgb[1] = s[1];
        rgb[2] = s[0];
      });
    case 16:
      return convert_via_scratch(pixels, d, 2, [](const uint8_t* s, uint8_t* rgb) {
        rgb555_to_rgb(uint16_t(s[0] | (s[1] << 8)), rgb);
      });
    default:
      return true;  // compressed as it is
  }
}
