// The newest frame of a screen stream that sends frames only when the screen
// changes: whoever asks gets the last one at once (a still screen sends
// nothing, so waiting for "the next frame" could wait forever), and a waiter
// hears of each new one. One thread publishes; any thread copies and waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Byte order of one pixel in memory, as the stream delivers it; an alpha
// byte counts as the unused one.
enum class RawPixelLayout { BGRx, RGBx, xRGB, xBGR, BGR, RGB };

int raw_pixel_bytes(RawPixelLayout layout);

// One frame as the stream holds it: `height` rows of `width` pixels, `stride`
// bytes apart (at least width x pixel bytes).
struct RawFrame {
  RawPixelLayout layout = RawPixelLayout::BGRx;
  int width = 0;
  int height = 0;
  size_t stride = 0;
  const uint8_t* data = nullptr;
};

// Rows of B, G, R and a zero byte, top row first, as ScreenImage's 32 bits.
void convert_to_bgrx(const RawFrame& frame, uint8_t* out);

class LatestFrame {
 public:
  // Keeps a copy of `frame` as the latest (the stream's buffer goes back to
  // it afterwards). False when the frame is malformed (nothing kept).
  bool publish(const RawFrame& frame);
  // Copies the latest frame as 32-bit BGRx into `out`; false when there is
  // none yet. `sequence` receives the frame's number (1, 2, ...).
  bool copy_bgrx(std::vector<uint8_t>& out, int* width, int* height, uint64_t* sequence) const;
  // Waits up to `timeout_ms` for a frame numbered above `seen`; true when
  // there is one.
  bool wait_newer(uint64_t seen, int timeout_ms) const;
  uint64_t sequence() const;
  // Forgets the frame (the stream ended); waiters are woken.
  void clear();

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;  // rows packed: width x pixel bytes each
    RawPixelLayout layout = RawPixelLayout::BGRx;
    int width = 0;
    int height = 0;
  };
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Buffer front_;  // the latest, under lock_
  Buffer back_;   // the publisher's own, filled outside the lock
  uint64_t sequence_ = 0;
  bool have_ = false;
};
