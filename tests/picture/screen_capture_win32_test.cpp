// A real GDI copy of the desktop: full-screen windows of known colours,
// snapshot, and the decoded JPEG must show them upright.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "picture_test_support.h"
#include "screen_capture.h"
#include "screen_capture_win32.h"
#include "snapshot_encoder.h"

namespace {

// Covers the desktop with three plainly coloured topmost windows, takes a snapshot and probes the
// decoded JPEG for each colour where its window lies. The three colours differ, so a flipped or
// mirrored picture fails at some probe. The windows must be painted before the capture and must
// outlive it, which is why their owner is the first local of the test. A second test gives the
// bitmap writer handles it must refuse and checks that an existing snapshot file keeps its bytes.
constexpr uint32_t kTopLeft = 0x30C820;
constexpr uint32_t kTopRight = 0xC83020;
constexpr uint32_t kBottom = 0x2048E0;

// COLORREF keeps red in the low byte, so 0x30C820 becomes 0x0020C830.
COLORREF colorref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Runs at least one round even for zero milliseconds. The unsigned subtraction stays right when
// the tick count wraps round.
void pump_messages(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  } while (GetTickCount() - start < milliseconds);
}

class KnownScreen {
 public:
  KnownScreen() {
    RECT rect{};
    GetWindowRect(GetDesktopWindow(), &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    const struct {
      int x, y, w, h;
      uint32_t colour;
      const wchar_t* name;
    } areas[] = {{0, 0, width / 2, height / 2, kTopLeft, L"TavixTestTopLeft"},
                 {width / 2, 0, width - width / 2, height / 2, kTopRight, L"TavixTestTopRight"},
                 {0, height / 2, width, height - height / 2, kBottom, L"TavixTestBottom"}};
    for (const auto& a : areas) {
      HBRUSH brush = CreateSolidBrush(colorref(a.colour));
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      // The background brush belongs to the window class, not to the window, so each colour needs
      // a class of its own.
      wc.hbrBackground = brush;
      wc.lpszClassName = a.name;
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, a.name, L"", WS_POPUP | WS_VISIBLE,
                               a.x, a.y, a.w, a.h, nullptr, nullptr, wc.hInstance, nullptr);
      UpdateWindow(w);
      windows_.push_back(w);
      brushes_.push_back(brush);
      classes_.push_back(a.name);
    }
    // Windows are served by the thread that made them, so their messages must be dispatched here
    // before the desktop is copied.
    pump_messages(300);
  }
  ~KnownScreen() {
    // Windows go first: a class cannot be unregistered while a window of it exists.
    for (HWND w : windows_) DestroyWindow(w);
    for (const wchar_t* c : classes_) UnregisterClassW(c, GetModuleHandleW(nullptr));
    for (HBRUSH b : brushes_) DeleteObject(b);
  }
  int width = 0;
  int height = 0;

 private:
  std::vector<HWND> windows_;
  std::vector<HBRUSH> brushes_;
  std::vector<const wchar_t*> classes_;
};

TEST(ScreenCapture, SnapshotOfTheDesktopIsUprightAndFullSize) {
  KnownScreen screen;
  ScopedWorkDir dir;
  capture_desktop_snapshot();
  const DecodedJpeg jpeg = decode_jpeg_file(SNAPSHOT_FILE_NAME);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, screen.width);
  EXPECT_EQ(jpeg.height, screen.height);
  const int w = screen.width, h = screen.height;
  // Each area is probed at its middle and 8 pixels in from a screen corner; the corner probes
  // catch a shifted or cropped picture that the middles would miss.
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{w / 4, h / 4, kTopLeft},      {8, 8, kTopLeft},
                {3 * w / 4, h / 4, kTopRight}, {w - 8, 8, kTopRight},
                {w / 2, 3 * h / 4, kBottom},   {8, h - 8, kBottom}};
  for (const auto& p : probes)
    EXPECT_TRUE(colour_near(jpeg.at(p.x, p.y), p.colour, 12))
        << "at " << p.x << "," << p.y << ": " << std::hex << jpeg.at(p.x, p.y) << " not " << p.colour;
}

TEST(ScreenCapture, GdiEntryRefusesWhatIsNoBitmap) {
  ScopedWorkDir dir;
  // The old bytes are a marker: a refused call that still opened or emptied the file would show in
  // the last check.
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

}  // namespace
