#include "area_scaler.h"

#include <algorithm>

void AreaScaler::make_taps(int source, int target, Taps* taps) {
  taps->first.assign(size_t(target), 0);
  taps->count.assign(size_t(target), 0);
  taps->start.assign(size_t(target), 0);
  taps->weight.clear();
  // In units of 1/target of a source pixel: source pixel j spans
  // [j*target, (j+1)*target), output pixel i spans [i*source, (i+1)*source).
  for (int i = 0; i < target; ++i) {
    const int64_t from = int64_t(i) * source, to = int64_t(i + 1) * source;
    const int first = int(from / target);
    const int last = int(std::min<int64_t>((to - 1) / target, source - 1));
    taps->first[size_t(i)] = first;
    taps->count[size_t(i)] = last - first + 1;
    taps->start[size_t(i)] = taps->weight.size();
    // Each weight is the rounded running total of the group's overlaps less
    // the one before it, rather than its own overlap rounded: rounding errors
    // cannot pile up, so however many source pixels an output pixel covers,
    // the group sums to exactly 256 and no weight is more than one off its
    // share. (Rounded one by one, a narrow picture of a wide screen had the
    // errors of dozens of weights to take back from one, below zero.)
    int64_t covered = 0;
    int before = 0;
    for (int j = first; j <= last; ++j) {
      covered += std::min(to, int64_t(j + 1) * target) - std::max(from, int64_t(j) * target);
      const int after = int((covered * 256 + source / 2) / source);  // 256 at the last: covered is then source
      taps->weight.push_back(uint16_t(after - before));
      before = after;
    }
  }
}

void AreaScaler::reached(int source, int target, int begin, int end, int* first_out, int* end_out) {
  // Output pixel i spans source [i*source/target, (i+1)*source/target); one
  // more on each side covers the rounding.
  const int64_t first = int64_t(begin) * target / source - 1;
  const int64_t last = (int64_t(end) * target + source - 1) / source + 1;
  *first_out = int(std::clamp<int64_t>(first, 0, target));
  *end_out = int(std::clamp<int64_t>(last, *first_out, target));
}

void AreaScaler::scale(const Source& source, int target_width, int target_height, uint8_t* target, int first_row,
                       int end_row) {
  if (source.width != source_width_ || target_width != target_width_) {
    make_taps(source.width, target_width, &across_);
    source_width_ = source.width;
    target_width_ = target_width;
    column_sums_.assign(size_t(source.width) * 4, 0);
  }
  if (source.height != source_height_ || target_height != target_height_) {
    make_taps(source.height, target_height, &down_);
    source_height_ = source.height;
    target_height_ = target_height;
  }
  const size_t row_bytes = size_t(source.width) * 4;
  uint16_t* sums = column_sums_.data();
  if (end_row < 0 || end_row > target_height) end_row = target_height;
  for (int oy = std::max(0, first_row); oy < end_row; ++oy) {
    // Down: the weighted sum of the source rows under this output row. Weights
    // sum to 256 and bytes are at most 255, so 16 bits hold every sum.
    const uint16_t* wy = &down_.weight[down_.start[size_t(oy)]];
    const int first_row = down_.first[size_t(oy)];
    const int rows = down_.count[size_t(oy)];
    {
      const uint8_t* src = source.first_row + source.row_step * first_row;
      const uint16_t w = wy[0];
      for (size_t k = 0; k < row_bytes; ++k) sums[k] = uint16_t(src[k] * w);
    }
    for (int r = 1; r < rows; ++r) {
      const uint8_t* src = source.first_row + source.row_step * (first_row + r);
      const uint16_t w = wy[r];
      for (size_t k = 0; k < row_bytes; ++k) sums[k] = uint16_t(sums[k] + src[k] * w);
    }
    // Across: the weighted sum of those column sums under each output pixel.
    uint8_t* out = target + size_t(oy) * size_t(target_width) * 4;
    for (int ox = 0; ox < target_width; ++ox) {
      const uint16_t* wx = &across_.weight[across_.start[size_t(ox)]];
      const uint16_t* col = sums + size_t(across_.first[size_t(ox)]) * 4;
      uint32_t b = 0, g = 0, r = 0;
      for (int t = 0, n = across_.count[size_t(ox)]; t < n; ++t) {
        b += uint32_t(col[4 * t]) * wx[t];
        g += uint32_t(col[4 * t + 1]) * wx[t];
        r += uint32_t(col[4 * t + 2]) * wx[t];
      }
      out[4 * ox] = uint8_t((b + 32768) >> 16);
      out[4 * ox + 1] = uint8_t((g + 32768) >> 16);
      out[4 * ox + 2] = uint8_t((r + 32768) >> 16);
      out[4 * ox + 3] = 0xFF;
    }
  }
}
