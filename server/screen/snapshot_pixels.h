// Pixel conversion of a bottom-up device-independent bitmap into packed
// 24-bit RGB rows (red first, rows still bottom-up, no gap between rows).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snapshot_encoder.h"

// Row length of the DIB that GetDIBits writes for a bitmap with this many
// bytes per row: the next multiple of 4.
size_t dib_row_stride(int32_t bytes_per_row);

// Size of the pixel buffer for a bitmap: (height + 1) x width x 4 bytes, or
// more when the DIB rows of an unusual depth need it. 0 when the size does not
// fit in memory addresses or the description is empty.
size_t snapshot_buffer_size(const BitmapDescription& description);

// Converts the DIB in `pixels` (snapshot_buffer_size bytes) in place into
// packed RGB rows according to bits_per_pixel: 32 (B, G, R, ignored), 24
// (B, G, R) and 16 (5-5-5 words); any other depth is left as it is.
// False when the scratch memory of the 16- and 24-bit paths is not available.
bool convert_dib_to_rgb(uint8_t* pixels, const BitmapDescription& description);

// The 32-bit path alone: `count` 4-byte pixels become `count` 3-byte pixels
// from the start of the same buffer.
void convert_bgrx_to_rgb_in_place(uint8_t* pixels, size_t count);

// The pixel buffer and the 16/24-bit scratch block are kept from one snapshot
// to the next (a full-HD screen needs 8 MiB each): a block of at least `size`
// bytes (the kept one when it has that size; nullptr when no memory), given
// back with the same size once used.
uint8_t* take_snapshot_buffer(size_t size);
void give_back_snapshot_buffer(uint8_t* block, size_t size);
// Frees the kept blocks (at stop); later snapshots allocate them again.
void release_snapshot_buffers();

// One 5-5-5 word to red, green, blue, each channel's 5 bits at the top of its byte.
inline void rgb555_to_rgb(uint16_t v, uint8_t* rgb) {
  rgb[0] = uint8_t((v >> 7) & 0xF8);
  rgb[1] = uint8_t((v >> 2) & 0xF8);
  rgb[2] = uint8_t((v << 3) & 0xF8);
}
