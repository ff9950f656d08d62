// A real GDI copy of the desktop: full-screen windows of known colours,
// snapshot, and the decoded JPEG must show them upright.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "picture_test_support.h"
#include "screen_capture.h"
#include "screen_capture_win32.h"
#include "live_frames.h"
#include "screen_grabber.h"
#include "snapshot_encoder.h"

namespace {


COLORREF colorref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void pump_messages(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  } while (GetTickCount() - start < milliseconds);
}

// One topmost full-screen window painted in three areas (a single window:
// without a window manager each destroyed window costs Wine about 2 s).
LRESULT CALLBACK paint_areas(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_ERASEBKGND) return DefWindowProcW(window, message, wparam, lparam);
  HDC dc = HDC(wparam);
  RECT all{};
  GetClientRect(window, &all);
  const int w = all.right, h = all.bottom;
  const struct {
    RECT rect;
    uint32_t colour;
  } areas[] = {{{0, 0, w / 2, h / 2}, kKnownTopLeft}, {{w / 2, 0, w, h / 2}, kKnownTopRight}, {{0, h / 2, w, h}, kKnownBottom}};
  for (const auto& a : areas) {
    HBRUSH brush = CreateSolidBrush(colorref(a.colour));
    FillRect(dc, &a.rect, brush);
    DeleteObject(brush);
  }
  return 1;
}

class KnownScreen {
 public:
  KnownScreen() {
    RECT rect{};
    GetWindowRect(GetDesktopWindow(), &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_areas;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP | WS_VISIBLE,
                              rect.left, rect.top, width, height, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(window_);
    pump_messages(300);
  }
  ~KnownScreen() {
    DestroyWindow(window_);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
  }
  int width = 0;
  int height = 0;

 private:
  static constexpr const wchar_t* kClass = L"TavixKnownScreen";
  HWND window_ = nullptr;
};

TEST(ScreenCapture, SnapshotOfTheDesktopIsUprightAndFullSize) {
  KnownScreen screen;
  ScopedWorkDir dir;
  capture_desktop_snapshot();
  const DecodedJpeg jpeg = decode_jpeg_file(SNAPSHOT_FILE_NAME);
  ASSERT_TRUE(jpeg.ok);
  expect_known_screen(jpeg, screen.width, screen.height);
}

TEST(ScreenCapture, GdiEntryRefusesWhatIsNoBitmap) {
  ScopedWorkDir dir;
  write_whole_file(SNAPSHOT_FILE_NAME, {'o', 'l', 'd'});
  HDC dc = GetDC(GetDesktopWindow());
  EXPECT_EQ(write_bitmap_jpeg(HBITMAP(nullptr), dc), 0);
  // A monochrome bitmap: fewer than 16 bits per pixel.
  HBITMAP mono = CreateBitmap(32, 32, 1, 1, nullptr);
  EXPECT_EQ(write_bitmap_jpeg(mono, dc), 0);
  DeleteObject(mono);
  ReleaseDC(GetDesktopWindow(), dc);
  EXPECT_EQ(read_whole_file(SNAPSHOT_FILE_NAME), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// The grabber keeps its DIB section: a second grab lands in the same bits,
// and the snapshot it gives is the file that a compatible bitmap read back
// with GetDIBits gives for the same screen, byte for byte.
TEST(ScreenCapture, KeptDibSectionGivesTheFileOfAFreshCompatibleBitmap) {
  KnownScreen screen;
  ScopedWorkDir dir;
  auto grabber = make_screen_grabber();
  ScreenImage first, second;
  ASSERT_TRUE(grabber->grab(&first));
  ASSERT_TRUE(grabber->grab(&second));
  EXPECT_EQ(second.first_row, first.first_row);
  EXPECT_EQ(first.width, screen.width);
  EXPECT_EQ(first.height, screen.height);

  // As each snapshot was taken before: a new bitmap per snapshot, GetDIBits.
  HWND desktop = GetDesktopWindow();
  HDC screen_dc = GetDC(desktop);
  HDC memory_dc = CreateCompatibleDC(screen_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(screen_dc, screen.width, screen.height);
  HGDIOBJ previous = SelectObject(memory_dc, bitmap);
  BitBlt(memory_dc, 0, 0, screen.width, screen.height, screen_dc, 0, 0, SRCCOPY);
  ASSERT_EQ(write_bitmap_jpeg(bitmap, screen_dc), 1);
  const std::vector<uint8_t> fresh = read_whole_file(SNAPSHOT_FILE_NAME);
  SelectObject(memory_dc, previous);
  DeleteDC(memory_dc);
  DeleteObject(bitmap);
  ReleaseDC(desktop, screen_dc);

  capture_desktop_snapshot();
  EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME) == fresh);
  release_screen_capture();
  capture_desktop_snapshot();  // made again after the release
  EXPECT_TRUE(read_whole_file(SNAPSHOT_FILE_NAME) == fresh);
  release_screen_capture();
}

// The live view's frames from the GDI screen: half the width, upright.
TEST(ScreenCapture, LiveFramesOfTheGdiScreen) {
  KnownScreen screen;
  ScopedWorkDir dir;
  LiveFrameMaker maker(make_screen_grabber());
  std::vector<uint8_t> out;
  LiveFrameInfo info;
  ASSERT_EQ(maker.make(screen.width / 2, LIVE_DEFAULT_QUALITY, true, out, 16, &info), LiveFrameResult::Made);
  EXPECT_EQ(info.screen_width, screen.width);
  write_whole_file("frame.jpg", std::vector<uint8_t>(out.begin() + 16, out.end()));
  expect_known_screen(decode_jpeg_file("frame.jpg"), info.width, info.height);
  EXPECT_EQ(info.width, screen.width / 2);
  // Nothing moved: no new frame.
  EXPECT_EQ(maker.make(screen.width / 2, LIVE_DEFAULT_QUALITY, false, out, 16, &info), LiveFrameResult::Unchanged);
}

}  // namespace
