// The screen's frames from PipeWire: one stream, on the descriptor and node
// the ScreenCast portal gave, run by a PipeWire thread of its own. Raw video
// in shared memory (BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR, BGR, RGB);
// every frame that arrives becomes the LatestFrame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "latest_frame.h"

class PipeWireScreenStream {
 public:
  // Takes `fd` (closed with the stream, also on failure). When the stream
  // stops for good (its remote went away, or it failed), ended() turns true
  // and `on_end` is called on the PipeWire thread.
  PipeWireScreenStream(int fd, uint32_t node, LatestFrame* frames, std::function<void()> on_end);
  ~PipeWireScreenStream();
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

  // False (with `why`) when the stream could not be set up.
  bool start(std::string* why);
  bool ended() const { return ended_.load(); }
  const std::atomic<bool>& ended_flag() const { return ended_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void end();
  std::atomic<bool> ended_{false};
  std::function<void()> on_end_;
};
