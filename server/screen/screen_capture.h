// Copying the desktop for snapshots: the platform's ScreenGrabber
// (screen_grabber.h) handed to the encoder as a SnapshotBitmap.
#pragma once

#include <memory>

#include "screen_grabber.h"
#include "snapshot_encoder.h"

// Copies the whole desktop now with a grabber of its own. The bitmap owns
// every handle of the copy and releases them when destroyed. nullptr when no
// desktop can be reached.
std::unique_ptr<SnapshotBitmap> capture_screen_bitmap();

// Takes a snapshot into SNAPSHOT_FILE_NAME. Reports nothing: the caller judges
// by the file's size. The grabber and the encoder's buffers stay ready for
// the next snapshot.
void capture_desktop_snapshot();

// Lets go of what capture_desktop_snapshot keeps (display connection, screen
// image, pixel buffers); the next snapshot makes them again. Called at stop.
void release_screen_capture();

// A grab seen as a device-independent bitmap of its own depth, bottom row
// first, as GetDIBits would write it. Valid while the grab's pixels are.
class GrabbedBitmap : public SnapshotBitmap {
 public:
  explicit GrabbedBitmap(const ScreenImage& image) : image_(image) {}
  bool describe(BitmapDescription* description) override;
  int read_dib_rows(const BitmapDescription& description, uint8_t* destination, size_t capacity) override;

 private:
  ScreenImage image_;
};
