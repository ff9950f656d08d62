// Shrinking a screen for the browser's live view: an area-averaging scaler of
// 32-bit B, G, R, x rows. Each output pixel is the mean of the source area it
// covers, weighted by how much of each source pixel lies inside it (8-bit
// fixed-point weights per axis), so text and thin lines fade instead of
// flickering in and out as a nearest-pixel pick would make them. Our own
// rather than libyuv's: the Windows program is cross-built with mingw-w64,
// for which Debian has no libyuv, and one scaler serves and is tested for
// both builds (about 5 ms for 1920x1080 to 1280x720 here; bench/screen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AreaScaler {
 public:
  // A source row, top first; each row holds source_width 4-byte pixels.
  struct Source {
    const uint8_t* first_row = nullptr;
    ptrdiff_t row_step = 0;
    int width = 0;
    int height = 0;
  };

  // Scales `source` to target_width x target_height (each at most the
  // source's and at least 1) into `target`, rows of target_width x 4 bytes
  // one after another. Weights are worked out again only when a size changes.
  // Only output rows [first_row, end_row) are written (all of them when
  // end_row < 0): after a change to a few source rows, the rest stand.
  void scale(const Source& source, int target_width, int target_height, uint8_t* target, int first_row = 0,
             int end_row = -1);

  // The output pixels along one axis (of `target` from `source`) that source
  // pixels [begin, end) reach: [*first, *end), a little generous.
  static void reached(int source, int target, int begin, int end, int* first_out, int* end_out);

 private:
  // Which source pixels make up each output pixel along one axis, and how much.
  struct Taps {
    std::vector<int> first;       // per output pixel: its first source pixel
    std::vector<int> count;       // per output pixel: how many source pixels
    std::vector<uint16_t> weight;  // all weights, output pixel after output pixel; each group sums to 256
    std::vector<size_t> start;     // per output pixel: index of its first weight
  };
  static void make_taps(int source, int target, Taps* taps);

  int source_width_ = 0, source_height_ = 0, target_width_ = 0, target_height_ = 0;
  Taps across_, down_;
  std::vector<uint16_t> column_sums_;  // one output row's vertical sums, per source byte
};
