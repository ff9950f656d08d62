// A picture like a desktop for the screen benchmarks: gradient background,
// flat windows, and areas of fine detail (text-like noise), as 0xRRGGBB
// colours, top row first. Always the same picture.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint32_t> desktop_like_frame(int width, int height);
