// The floor of a snapshot for the benchmarks: the least a program must do to
// copy the screen and encode it the same way, with everything kept between
// snapshots. X: one MIT-SHM image kept attached, XShmGetImage per snapshot.
// GDI: the screen DC, a memory DC and a compatible bitmap kept, BitBlt and
// GetDIBits per snapshot. Then write_bitmap_jpeg (conversion, compression, file).
#pragma once

#include <memory>

class SnapshotFloor {
 public:
  SnapshotFloor();
  ~SnapshotFloor();
  bool open();
  bool snapshot();
  static const char* description();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
