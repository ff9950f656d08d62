// The SendInput sink on a real desktop: a window of this test takes the
// focus and must receive WM_KEYDOWN / WM_KEYUP for the injected key.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "key_sink.h"

namespace {

// Injects keys through the platform sink and checks what Windows delivers to a focused window. The
// window procedure appends key messages to g_messages, but only while FocusedWindow::pump
// dispatches them on the test's own thread, so the list needs no lock. Each case clears the list,
// sends a press and a release, then pumps until both have arrived or time runs out.
struct KeyMsg {
  UINT message;
  WPARAM vk;
  LPARAM lparam;
};

std::vector<KeyMsg> g_messages;

// System key messages are kept too, so a key delivered as one fails the message check instead of
// seeming lost.
LRESULT CALLBACK record_keys(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP)
    g_messages.push_back(KeyMsg{msg, wp, lp});
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class FocusedWindow {
 public:
  FocusedWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = record_keys;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TavixKeySinkTest";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                            100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    // With no count given this runs the full 200 ms, letting the activation and focus messages be
    // handled before the test injects anything.
    pump(200);
  }
  ~FocusedWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }

  // Pumps messages until `count` key messages arrived or `ms` passed.
  void pump(DWORD ms, size_t count = SIZE_MAX) {
    const DWORD end = GetTickCount() + ms;
    // The signed difference survives the tick counter's wrap: end 5 and now 0xFFFFFFFB still leave
    // 10 ms.
    while (g_messages.size() < count && static_cast<LONG>(end - GetTickCount()) > 0) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // Sleeps until input arrives, but at most 10 ms, so the deadline is checked even when the
      // queue stays empty.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }

 private:
  HWND hwnd_ = nullptr;
};

struct KeyCase {
  uint16_t vk;
  uint32_t press_flags;
  bool extended;
};

TEST(KeySinkWin32, InjectedKeysReachTheFocusedWindow) {
  FocusedWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  ASSERT_TRUE(key_sink_open());
  ASSERT_EQ(GetFocus(), window.hwnd());

  const KeyCase cases[] = {
      {'A', KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE, false},
      {VK_SPACE, KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE, false},
      {VK_RIGHT, KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDEDKEY, true},
  };
  const KeySink& sink = platform_key_sink();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.vk);
    g_messages.clear();
    const uint16_t scan = sink.scan_code(c.vk);
    EXPECT_EQ(scan, MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC));
    sink.send(c.vk, scan, c.press_flags);
    sink.send(c.vk, scan, c.press_flags | KEY_EVENT_KEYUP);
    window.pump(2000, 2);
    // Stops here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(g_messages[1].message, static_cast<UINT>(WM_KEYUP));
    for (const KeyMsg& m : g_messages) {
      EXPECT_EQ(m.vk, c.vk);
      EXPECT_EQ((m.lparam >> 24) & 1, c.extended ? 1 : 0);  // the extended-key bit
    }
  }
}

}  // namespace
