// The SendInput pointer on a real desktop (Wine's here): a page's messages
// move the cursor (GetCursorPos), click a window of this test with the right
// button at the cursor, and turn its wheel the right way.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "pointer_messages.h"
#include "pointer_sink.h"

namespace {

struct MouseMsg {
  UINT message;
  WPARAM wparam;
  POINT screen;  // where it happened, in screen coordinates
};

std::vector<MouseMsg> g_messages;

LRESULT CALLBACK record_mouse(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ClientToScreen(hwnd, &at);
      g_messages.push_back(MouseMsg{msg, wp, at});
      break;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      g_messages.push_back(MouseMsg{msg, wp, POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}});
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A window over the middle of the primary screen, in front.
class TargetWindow {
 public:
  TargetWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = record_mouse;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TavixPointerSinkTest";
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    RegisterClassW(&wc);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"pointer", WS_POPUP | WS_VISIBLE, w / 4, h / 4, w / 2,
                            h / 2, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd_) return;
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    pump(200);
  }
  ~TargetWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }

  // Pumps messages until `count` recorded messages arrived or `ms` passed.
  void pump(DWORD ms, size_t count = SIZE_MAX) {
    const DWORD end = GetTickCount() + ms;
    while (g_messages.size() < count && static_cast<LONG>(end - GetTickCount()) > 0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

 private:
  HWND hwnd_ = nullptr;
};

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

TEST(PointerSinkWin32, AtAndMovesPlaceTheCursor) {
  ASSERT_TRUE(pointer_sink_open());
  TargetWindow window;
  PagePointer page;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  struct AtCase {
    const char* text;
    int x, y;
  };
  const AtCase cases[] = {
      {"pointer at 32768 32768", w / 2, h / 2},
      {"pointer at 0 0", 0, 0},
      {"pointer at 65535 65535", w - 1, h - 1},
      {"pointer at 16384 49152", w / 4, h * 3 / 4},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(page.on_text(c.text));
    window.pump(50);
    const POINT p = cursor();
    EXPECT_NEAR(p.x, c.x, 1);
    EXPECT_NEAR(p.y, c.y, 1);
  }
  page.on_text("pointer at 32768 32768");
  window.pump(50);
  const POINT before = cursor();
  ASSERT_TRUE(page.on_text("pointer move 7 -5"));
  window.pump(50);
  const POINT after = cursor();
  // Windows may accelerate relative moves; the direction is the page's.
  EXPECT_GT(after.x, before.x);
  EXPECT_LT(after.y, before.y);
}

TEST(PointerSinkWin32, ClicksReachTheWindowUnderTheCursor) {
  ASSERT_TRUE(pointer_sink_open());
  TargetWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  PagePointer page;
  page.on_text("pointer at 32768 32768");
  window.pump(50);
  const POINT at = cursor();
  struct ClickCase {
    int button;
    UINT down, up;
  };
  const ClickCase cases[] = {
      {1, WM_LBUTTONDOWN, WM_LBUTTONUP},
      {2, WM_MBUTTONDOWN, WM_MBUTTONUP},
      {3, WM_RBUTTONDOWN, WM_RBUTTONUP},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.button);
    g_messages.clear();
    const std::string n = std::to_string(c.button);
    ASSERT_TRUE(page.on_text("pointer button " + n + " down"));
    ASSERT_TRUE(page.on_text("pointer button " + n + " up"));
    window.pump(2000, 2);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].message, c.down);
    EXPECT_EQ(g_messages[1].message, c.up);
    EXPECT_NEAR(g_messages[0].screen.x, at.x, 1);
    EXPECT_NEAR(g_messages[0].screen.y, at.y, 1);
    window.pump(300);  // a second click must not read as a double click
  }
}

TEST(PointerSinkWin32, WheelTurnsAsTheBrowserCounts) {
  ASSERT_TRUE(pointer_sink_open());
  TargetWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  PagePointer page;
  page.on_text("pointer at 32768 32768");
  window.pump(50);
  struct WheelCase {
    const char* text;
    UINT message;
    short delta;  // as the window reads it
  };
  const WheelCase cases[] = {
      {"pointer wheel 0 120", WM_MOUSEWHEEL, -120},   // down: away from the user is positive on Windows
      {"pointer wheel 0 -240", WM_MOUSEWHEEL, 240},   // up
      {"pointer wheel 120 0", WM_MOUSEHWHEEL, 120},   // right
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.text);
    g_messages.clear();
    ASSERT_TRUE(page.on_text(c.text));
    window.pump(2000, 1);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].message, c.message);
    EXPECT_EQ(static_cast<short>(HIWORD(g_messages[0].wparam)), c.delta);
  }
}

}  // namespace
