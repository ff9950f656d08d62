/*
 * Checks that the web panel shows an address both as text and as a QR code, and withdraws both
 * when there is no usable address. PanelWindow builds the three child controls that a panel
 * attaches to. The painting tests set an address, take the QR control's pixels with capture and
 * turn them back into a matrix with read_modules. That matrix is compared with the encoder's, so
 * what is painted gets tested and not just what is stored. Attach has to come before SetAddress,
 * and Placement tells where in the control the code lies.
 */
#include "web_panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "resource.h"
#include "test_window.h"

namespace {

// 63 characters, which encode to a 37x37 code. The numbers 37 and 45 in the painting tests depend
// on this length.
const char kAddress[] = "http://192.168.100.200:6420/?t=0123456789abcdef0123456789abcdef";

// The panel's controls as the dialog template makes them, in a test window.
struct PanelWindow {
  // Declared before the panel, so it is created first and destroyed last: the controls still exist
  // while the panel is torn down.
  TestParentWindow parent;
  HWND status = nullptr, qr = nullptr, address = nullptr;
  CWebPanel panel;

  explicit PanelWindow(int qr_width = 240, int qr_height = 250) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // For a child window the menu argument carries the control id, and Attach is given these ids
    // to find the controls.
    status = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 10, 5, 240, 16, parent.hwnd,
                               reinterpret_cast<HMENU>(IDC_WEB_STATUS), instance, nullptr);
    // Without a border style the client area has the full size asked for, so captured widths can
    // be compared with qr_width directly.
    qr = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 10, 25, qr_width, qr_height,
                           parent.hwnd, reinterpret_cast<HMENU>(IDC_WEB_QR), instance, nullptr);
    address = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY,
                                10, 280, 240, 60, parent.hwnd, reinterpret_cast<HMENU>(IDC_WEB_ADDRESS), instance,
                                nullptr);
  }
  std::wstring text(HWND control) const {
    wchar_t buffer[512] = {};
    ::GetWindowTextW(control, buffer, 512);
    return buffer;
  }
};

// The control's client area as 0x00RRGGBB pixels, row by row: painted into a
// memory bitmap (WM_PRINTCLIENT) or read back from the screen.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> data;
  // The top byte of a 32-bit pixel carries no colour and is masked off. There is no bounds check:
  // x and y must lie inside the picture.
  uint32_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

// Asking the control to paint into the bitmap works while the parent is hidden; a screen capture
// needs the window shown. If the bitmap cannot be made the result is empty with width 0, so a
// caller has to check the size before reading pixels.
Pixels capture(HWND control, bool from_screen) {
  Pixels p;
  RECT client{};
  ::GetClientRect(control, &client);
  p.width = client.right;
  p.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = p.width;
  info.bmiHeader.biHeight = -p.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!memory || !bitmap) {
    if (bitmap) ::DeleteObject(bitmap);
    if (memory) ::DeleteDC(memory);
    return Pixels{};
  }
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  if (from_screen) {
    HDC window = ::GetDC(control);
    ::BitBlt(memory, 0, 0, p.width, p.height, window, 0, 0, SRCCOPY);
    ::ReleaseDC(control, window);
  } else {
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  }
  ::GdiFlush();
  // Pending drawing has been flushed, so the bits can be read directly. Rows of 32-bit pixels need
  // no padding, so width * height values are the whole picture.
  const auto* first = static_cast<const uint32_t*>(bits);
  p.data.assign(first, first + static_cast<size_t>(p.width) * p.height);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return p;
}

// Reads the modules back from the pixels: each module's square must be of one
// colour, black or white (a crisp code), the quiet zone white. Fails with the
// first module that is not.
::testing::AssertionResult read_modules(const Pixels& p, const QrPlacement& place, int size, QrMatrix& out) {
  out.size = size;
  out.modules.assign(static_cast<size_t>(size) * size, 0);
  const int side = size + 2 * QR_QUIET_ZONE;
  for (int my = 0; my < side; ++my) {
    for (int mx = 0; mx < side; ++mx) {
      // mx and my count from the outer edge of the quiet zone. With scale 5 and a quiet zone of 4,
      // the code's first module has mx 4 and starts 20 pixels right of place.left.
      const int x0 = place.left + mx * place.scale, y0 = place.top + my * place.scale;
      const uint32_t colour = p.at(x0, y0);
      if (colour != 0x000000 && colour != 0xFFFFFF)
        return ::testing::AssertionFailure() << "module " << mx << "," << my << " is neither black nor white: "
                                             << std::hex << colour;
      for (int y = y0; y < y0 + place.scale; ++y)
        for (int x = x0; x < x0 + place.scale; ++x)
          if (p.at(x, y) != colour)
            return ::testing::AssertionFailure() << "module " << mx << "," << my << " is not one colour";
      const int x = mx - QR_QUIET_ZONE, y = my - QR_QUIET_ZONE;
      const bool inside = x >= 0 && y >= 0 && x < size && y < size;
      if (!inside && colour != 0xFFFFFF)
        return ::testing::AssertionFailure() << "quiet zone module " << mx << "," << my << " is dark";
      if (inside) out.modules[static_cast<size_t>(y) * size + x] = colour == 0 ? 1 : 0;
    }
  }
  return ::testing::AssertionSuccess();
}

// The 7x7 finder pattern: dark ring, light ring, dark 3x3 core.
bool finder_at(const QrMatrix& m, int x0, int y0) {
  for (int dy = 0; dy < 7; ++dy)
    for (int dx = 0; dx < 7; ++dx) {
      // Distance from the centre in square rings: 0 and 1 are the core, 2 the light ring, 3 the
      // outer ring. For dx 1, dy 3 it is max(2, 0) = 2, so that module must be light.
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      if (m.dark(x0 + dx, y0 + dy) != (ring != 2)) return false;
    }
  return true;
}

TEST(WebPanelTest, ShowsTheAddressOnceItArrives) {
  PanelWindow w;
  ASSERT_TRUE(w.panel.Attach(w.parent.hwnd, IDC_WEB_STATUS, IDC_WEB_QR, IDC_WEB_ADDRESS));
  w.panel.SetAddress(nullptr);
  EXPECT_EQ(w.text(w.status), L"网页控制器未启动");
  EXPECT_EQ(w.text(w.address), L"");
  EXPECT_TRUE(w.panel.QrView().Matrix().empty());

  w.panel.SetAddress(kAddress);
  EXPECT_EQ(w.text(w.status), web_status_text(true));
  // If both states had the same text, the status check above would prove nothing.
  EXPECT_NE(web_status_text(true), web_status_text(false));
  EXPECT_EQ(w.text(w.address), L"http://192.168.100.200:6420/?t=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(w.panel.QrView().Matrix().modules, encode_qr(kAddress).modules);

  // An endpoint that did not start, after all: nothing is offered any more.
  const char* not_offered[] = {nullptr, "", "\xFF\xFE not UTF-8"};
  // A valid address is set before each bad one, so the checks prove that the old text and code are
  // cleared, not that they were never there.
  for (const char* address : not_offered) {
    w.panel.SetAddress(kAddress);
    w.panel.SetAddress(address);
    EXPECT_EQ(w.text(w.status), L"网页控制器未启动") << (address ? address : "(null)");
    EXPECT_EQ(w.text(w.address), L"");
    EXPECT_TRUE(w.panel.QrView().Matrix().empty());
  }
}

TEST(WebPanelTest, UnknownControlsAreReported) {
  PanelWindow w;
  CWebPanel panel;
  EXPECT_FALSE(panel.Attach(w.parent.hwnd, IDC_WEB_STATUS, 4242, IDC_WEB_ADDRESS));
}

TEST(QrViewTest, PaintsTheCodeCrispWithItsQuietZone) {
  const struct {
    // A size with room to spare both ways, one narrower than it is high, and one that the code
    // fills to the edge.
    int width, height;
  } sizes[] = {{240, 250}, {181, 300}, {90, 90}};
  for (const auto& s : sizes) {
    PanelWindow w(s.width, s.height);
    ASSERT_TRUE(w.panel.Attach(w.parent.hwnd, IDC_WEB_STATUS, IDC_WEB_QR, IDC_WEB_ADDRESS));
    w.panel.SetAddress(kAddress);
    const QrMatrix& expected = w.panel.QrView().Matrix();
    const QrPlacement place = w.panel.QrView().Placement();
    // 45 is 37 modules plus 4 quiet ones on each side. Whole-number division gives scales 5, 4 and
    // 2 for the three sizes; a fractional scale would blur module edges.
    ASSERT_EQ(place.scale, std::min(s.width, s.height) / 45) << s.width << "x" << s.height;

    const Pixels painted = capture(w.qr, false);
    ASSERT_EQ(painted.width, s.width);
    QrMatrix seen;
    ASSERT_TRUE(read_modules(painted, place, expected.size, seen)) << s.width << "x" << s.height;
    EXPECT_TRUE(finder_at(seen, 0, 0));
    EXPECT_TRUE(finder_at(seen, seen.size - 7, 0));
    EXPECT_TRUE(finder_at(seen, 0, seen.size - 7));
    EXPECT_EQ(seen.modules, expected.modules) << s.width << "x" << s.height;
    // Around the white square: the dialog's colour, not the code's.
    const uint32_t face = ::GetSysColor(COLOR_BTNFACE);
    // GetSysColor returns 0x00BBGGRR, while the captured pixels are 0x00RRGGBB, so red and blue
    // change places: 0x102030 becomes 0x302010.
    const uint32_t face_rgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
    // A margin can be missing, as in the 90x90 control where 45 * 2 uses every pixel; the guards
    // avoid reading outside the picture.
    if (place.left > 0) {
      EXPECT_EQ(painted.at(place.left - 1, s.height / 2), face_rgb);
    }
    if (place.top > 0) {
      EXPECT_EQ(painted.at(s.width / 2, place.top - 1), face_rgb);
    }
    if (place.top + place.side < s.height) {
      EXPECT_EQ(painted.at(s.width / 2, place.top + place.side), face_rgb);
    }
  }
}

TEST(QrViewTest, TheWindowOnScreenShowsTheSameCode) {
  PanelWindow w;
  ASSERT_TRUE(w.panel.Attach(w.parent.hwnd, IDC_WEB_STATUS, IDC_WEB_QR, IDC_WEB_ADDRESS));
  w.panel.SetAddress(kAddress);
  ::ShowWindow(w.parent.hwnd, SW_SHOWNOACTIVATE);
  ::UpdateWindow(w.parent.hwnd);
  const Pixels painted = capture(w.qr, false);
  // The X server shows the window a moment after it is mapped.
  Pixels shown;
  // Waits up to about two seconds for the screen to match the control's own painting. If it never
  // does, the last capture still goes through the checks below, which then report what differs.
  for (int attempt = 0; attempt < 100; ++attempt) {
    pump_messages();
    ::UpdateWindow(w.qr);
    shown = capture(w.qr, true);
    if (shown.data == painted.data) break;
    ::Sleep(20);
  }
  ASSERT_EQ(shown.width, painted.width);
  QrMatrix seen;
  ASSERT_TRUE(read_modules(shown, w.panel.QrView().Placement(), 37, seen));
  EXPECT_EQ(seen.modules, encode_qr(kAddress).modules);

  // A new address repaints the code; none blanks it.
  w.panel.SetAddress(nullptr);
  ::UpdateWindow(w.qr);
  const Pixels blank = capture(w.qr, true);
  ASSERT_FALSE(blank.data.empty());
  // Samples every seventh pixel both ways; with modules 5 pixels wide the samples fall at changing
  // places within them, so a code left behind would show up as black.
  for (int y = 0; y < blank.height; y += 7)
    for (int x = 0; x < blank.width; x += 7) ASSERT_NE(blank.at(x, y), 0x000000u) << x << "," << y;
}

}  // namespace
