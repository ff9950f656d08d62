// What the screen benchmarks show on the X display: a desktop-like picture
// over the whole screen, and on demand a moving, changing block over it, so
// that every frame differs from the last.
#pragma once

#include <atomic>
#include <thread>

class XScene {
 public:
  XScene();
  ~XScene();
  bool ok() const { return ok_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Starts or stops drawing changes (about every `period_ms`).
  void animate(bool on, int period_ms = 5);

 private:
  void run(int period_ms);
  bool ok_ = false;
  int width_ = 0, height_ = 0;
  std::atomic<bool> drawing_{false};
  std::thread thread_;
};
