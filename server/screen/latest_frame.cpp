/*
 * Hands the newest raw frame from a publishing thread to readers, who get it as packed BGRx rows.
 * publish copies into back_ without the lock and takes it only to swap the buffers, so readers are
 * not held up by that copy; copy_bgrx converts front_ under the lock, so a swap waits for it.
 * sequence_ tells wait_newer which frames the caller has seen.
 */
#include "latest_frame.h"

#include <chrono>
#include <cstring>

int raw_pixel_bytes(RawPixelLayout layout) {
  return layout == RawPixelLayout::BGR || layout == RawPixelLayout::RGB ? 3 : 4;
}

void convert_to_bgrx(const RawFrame& frame, uint8_t* out) {
  const int bytes = raw_pixel_bytes(frame.layout);
  // Where blue, green and red sit within one pixel.
  int b = 0, g = 1, r = 2;
  // For xBGR, for instance, memory holds x, B, G, R, so blue is at byte 1.
  switch (frame.layout) {
    case RawPixelLayout::BGRx:
    case RawPixelLayout::BGR:
      break;
    case RawPixelLayout::RGBx:
    case RawPixelLayout::RGB:
      r = 0, g = 1, b = 2;
      break;
    case RawPixelLayout::xRGB:
      r = 1, g = 2, b = 3;
      break;
    case RawPixelLayout::xBGR:
      b = 1, g = 2, r = 3;
      break;
  }
  const size_t out_row = size_t(frame.width) * 4;
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* in = frame.data + size_t(y) * frame.stride;
    uint8_t* o = out + size_t(y) * out_row;
    if (frame.layout == RawPixelLayout::BGRx) {
      std::memcpy(o, in, out_row);
      for (int x = 0; x < frame.width; ++x) o[4 * x + 3] = 0;
      continue;
    }
    for (int x = 0; x < frame.width; ++x, in += bytes, o += 4) {
      o[0] = in[b];
      o[1] = in[g];
      o[2] = in[r];
      o[3] = 0;
    }
  }
}

bool LatestFrame::publish(const RawFrame& frame) {
  const size_t row = size_t(frame.width) * size_t(raw_pixel_bytes(frame.layout));
  if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.stride < row) return false;
  // Row padding is dropped: 10 BGR pixels in a 32-byte stride keep 30 bytes.
  back_.bytes.resize(row * size_t(frame.height));
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(back_.bytes.data() + size_t(y) * row, frame.data + size_t(y) * frame.stride, row);
  back_.layout = frame.layout;
  back_.width = frame.width;
  back_.height = frame.height;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Leaves the former front buffer in back_, where the next publish can reuse its storage.
    std::swap(front_, back_);
    ++sequence_;
    have_ = true;
  }
  changed_.notify_all();
  return true;
}

bool LatestFrame::copy_bgrx(std::vector<uint8_t>& out, int* width, int* height, uint64_t* sequence) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!have_) return false;
  RawFrame frame;
  frame.layout = front_.layout;
  frame.width = front_.width;
  frame.height = front_.height;
  frame.stride = size_t(front_.width) * size_t(raw_pixel_bytes(front_.layout));
  frame.data = front_.bytes.data();
  out.resize(size_t(frame.width) * size_t(frame.height) * 4);
  convert_to_bgrx(frame, out.data());
  *width = frame.width;
  *height = frame.height;
  *sequence = sequence_;
  return true;
}

bool LatestFrame::wait_newer(uint64_t seen, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(lock_);
  // The condition is tested before sleeping, so a newer frame already here returns at once, and a
  // timeout of 0 or less only polls.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                           [&] { return have_ && sequence_ > seen; });
}

uint64_t LatestFrame::sequence() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sequence_;
}

void LatestFrame::clear() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // sequence_ keeps counting: restarted at 0, it would leave a waiter that has seen 7 deaf to
    // the next seven frames.
    have_ = false;
    front_ = Buffer{};
  }
  // Waiters in wait_newer find have_ false and sleep on until a frame comes or their time runs
  // out.
  changed_.notify_all();
}
