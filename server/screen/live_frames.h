// Frames for the browser's live view: the screen grabbed, compared with the
// last frame made, shrunk to the width the page asks for and compressed to a
// JPEG in memory. Everything it needs (grabber, kept copy of the last frame,
// scaled image, compressor, output) is made once and reused frame after frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "screen_grabber.h"

// Live frames are 50 unless the page asks otherwise, as snapshots are.
constexpr int LIVE_DEFAULT_QUALITY = 50;

struct LiveFrameInfo {
  int width = 0;  // of the whole picture on the page
  int height = 0;
  int screen_width = 0;
  int screen_height = 0;
  // What the JPEG holds: the whole picture, or the part around what changed
  // since the last frame made (its corner on 16-pixel boundaries, as JPEG
  // blocks fall in a whole picture), to be drawn over that frame.
  int part_x = 0, part_y = 0;
  int part_width = 0, part_height = 0;
  bool whole() const { return part_x == 0 && part_y == 0 && part_width == width && part_height == height; }
};

// Where the time of one frame went, in milliseconds.
struct LiveFrameTimes {
  double capture = 0;  // grab, and the comparison with the last frame
  double scale = 0;
  double encode = 0;
};

enum class LiveFrameResult {
  Made,       // `out` holds the frame
  Unchanged,  // the screen is as it was at the last frame: nothing compressed
  NoScreen,   // no display, or a palette display
};

class LiveFrameMaker {
 public:
  explicit LiveFrameMaker(std::unique_ptr<ScreenGrabber> grabber);
  ~LiveFrameMaker();
  LiveFrameMaker(const LiveFrameMaker&) = delete;
  LiveFrameMaker& operator=(const LiveFrameMaker&) = delete;

  // Waits up to `timeout_ms` for the screen to change (see ScreenGrabber).
  bool wait_for_change(int timeout_ms) { return grabber_->wait_for_change(timeout_ms); }
  bool reports_changes() const { return grabber_->reports_changes(); }

  // Makes a frame `width` pixels wide (at most the screen's; the height keeps
  // the screen's proportions) at JPEG `quality` (1..100). `out` receives
  // `header_room` bytes for the caller's header, then the JPEG; its memory is
  // kept when it is large enough. The JPEG holds only the part that changed
  // since the last frame made (`info` says where), unless `whole`: a first
  // frame, made even if nothing changed.
  LiveFrameResult make(int width, int quality, bool whole, std::vector<uint8_t>& out,
                       size_t header_room, LiveFrameInfo* info, LiveFrameTimes* times = nullptr);

  // The frame size for a page `width` wide on a screen of this size.
  static void frame_size(int screen_width, int screen_height, int width, int* frame_width, int* frame_height);

 private:
  struct Impl;
  std::unique_ptr<ScreenGrabber> grabber_;
  std::unique_ptr<Impl> impl_;
};
