// Copying the desktop: each platform's backend (screen_capture_win32.cpp,
// screen_capture_linux.cpp) delivers the screen as a SnapshotBitmap.
#pragma once

#include <memory>

#include "snapshot_encoder.h"

// Copies the whole desktop now. The bitmap owns every handle of the copy and
// releases them when destroyed. nullptr when no desktop can be reached.
std::unique_ptr<SnapshotBitmap> capture_screen_bitmap();

// Takes a snapshot into SNAPSHOT_FILE_NAME. Reports nothing: the caller judges
// by the file's size.
void capture_desktop_snapshot();
