#include <windows.h>

#include "screen_capture_win32.h"
#include "snapshot_encoder.h"
#include "snapshot_floor.h"

struct SnapshotFloor::State {
  ~State() {
    if (previous) SelectObject(memory_dc, previous);
    if (memory_dc) DeleteDC(memory_dc);
    if (bitmap) DeleteObject(bitmap);
    if (screen_dc) ReleaseDC(desktop, screen_dc);
  }

  bool open() {
    desktop = GetDesktopWindow();
    GetWindowRect(desktop, &rect);
    screen_dc = GetDC(desktop);
    memory_dc = CreateCompatibleDC(screen_dc);
    bitmap = CreateCompatibleBitmap(screen_dc, rect.right - rect.left, rect.bottom - rect.top);
    if (!screen_dc || !memory_dc || !bitmap) return false;
    previous = SelectObject(memory_dc, bitmap);
    return true;
  }

  bool snapshot() {
    return BitBlt(memory_dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen_dc, rect.left, rect.top,
                  SRCCOPY) &&
           write_bitmap_jpeg(bitmap, screen_dc) == 1;  // GetDIBits, conversion, compression, file
  }

  HWND desktop = nullptr;
  RECT rect{};
  HDC screen_dc = nullptr;
  HDC memory_dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
};

SnapshotFloor::SnapshotFloor() : state_(std::make_unique<State>()) {}
SnapshotFloor::~SnapshotFloor() = default;
bool SnapshotFloor::open() { return state_->open(); }
bool SnapshotFloor::snapshot() { return state_->snapshot(); }
const char* SnapshotFloor::description() { return "persistent BitBlt + GetDIBits + same encode"; }
