/*
 * Tests what the main window shows and how it shuts down. Text helpers build the host and status
 * lines; the sinks carry log lines and link states from any thread to the window as messages; the
 * shutdown test checks that the library is released only after a running call has ended. The sinks
 * and the library binding are global state, so a test that registers sinks removes them before its
 * window goes away.
 */
#include "tavix_server_dlg.h"
#include "window_sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library_binding.h"
#include "library_binding_testing.h"
#include "link_state.h"
#include "log_printf.h"
#include "test_window.h"

namespace {

TEST(MainWindowTextTest, HostAndStatusLines) {
  EXPECT_EQ(host_line_text("alice"), L"主机名称: alice的电脑");
  EXPECT_EQ(host_line_text(""), L"主机名称: 的电脑");  // name unavailable

  // The text already on display. Codes that do not change the connection, such as LINK_RECEIVING
  // or the unknown 7, must hand it back unchanged.
  const std::wstring current = L"当前状态: 已连接到phone";
  const struct {
    int code;
    const char* name;
    std::wstring expected;
  } cases[] = {
      {LINK_CONNECTED, "Pixel 7", L"当前状态: 已连接到Pixel 7"},
      {LINK_CONNECTED, "", L"当前状态: 已连接到"},
      {LINK_CONNECTED, nullptr, L"当前状态: 已连接到"},
      {LINK_RECEIVING, nullptr, current},
      {LINK_DISCONNECTED, nullptr, L"当前状态: 未连接"},
      {7, nullptr, current},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line_text(c.code, c.name, current), c.expected) << c.code;
}

// Records what the sinks deliver; registered as a window procedure.
struct Received {
  static std::vector<std::wstring> lines;
  static std::vector<std::pair<int, std::string>> states;
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LOG_LINE) {
      // Copies the text while the message is being handled, since the pointer belongs to the
      // sender and need not outlive the call.
      lines.emplace_back(reinterpret_cast<const wchar_t*>(lparam));
      return 0;
    }
    if (message == WM_LINK_STATE) {
      const char* text = reinterpret_cast<const char*>(lparam);
      // A disconnect comes without a name, and a std::string must not be built from a null
      // pointer.
      states.emplace_back(static_cast<int>(wparam), text ? text : "(null)");
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};
std::vector<std::wstring> Received::lines;
std::vector<std::pair<int, std::string>> Received::states;

TEST(WindowSinksTest, DeliverSynchronouslyFromAnyThread) {
  TestParentWindow window;
  ASSERT_NE(window.hwnd, nullptr);
  ::SetWindowLongPtrW(window.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Received::proc));

  register_window_sinks(window.hwnd);
  EXPECT_EQ(log_window, window.hwnd);
  EXPECT_EQ(log_message, 1025u);
  EXPECT_EQ(link_state_window, window.hwnd);

  LogPrintf("port %d\n", 6400);
  notify_link_state(LINK_CONNECTED, "phone");
  notify_link_state(LINK_DISCONNECTED, nullptr);
  ASSERT_EQ(Received::lines.size(), 1u);
  EXPECT_EQ(Received::lines[0], L"port 6400\n");
  ASSERT_EQ(Received::states.size(), 2u);
  EXPECT_EQ(Received::states[0], std::make_pair(LINK_CONNECTED, std::string("phone")));
  EXPECT_EQ(Received::states[1].first, LINK_DISCONNECTED);
  // A phone's name from the network reaches the window with its control characters replaced.
  notify_link_state(LINK_CONNECTED, "\x1b]0;x\x07ph\tone\r\n");
  ASSERT_EQ(Received::states.size(), 3u);
  // Each control character becomes one question mark, so the escape, the bell, the tab, the CR and
  // the LF give five and the length stays the same.
  EXPECT_EQ(Received::states[2], std::make_pair(LINK_CONNECTED, std::string("?]0;x?ph?one??")));

  // From another thread the call returns only once this thread has handled it.
  std::atomic<bool> returned{false};
  std::thread logger([&] {
    LogPrintf("from a worker\n");
    returned = true;
  });
  DWORD deadline = ::GetTickCount() + 5000;
  // A message sent by another thread is handled only while this thread processes messages. Joining
  // at once would leave the two waiting for each other.
  while (!returned && ::GetTickCount() < deadline) {
    pump_messages();
    ::Sleep(1);
  }
  logger.join();
  ASSERT_TRUE(returned);
  ASSERT_EQ(Received::lines.size(), 2u);
  EXPECT_EQ(Received::lines[1], L"from a worker\n");

  set_log_sink(nullptr);
  set_link_state_sink(nullptr);
}

// Shutdown's library end: a controller call under way finishes before
// Vexon_Exit, and nothing is called after it.
std::atomic<int> g_step{0};
// Both marks are drawn from the one counter g_step, so the smaller number tells which event came
// first.
std::atomic<int> g_post_finished_at{0};
std::atomic<int> g_exit_at{0};
// The pause keeps the call running long enough for the main thread to enter the shutdown
// meanwhile.
int32_t VEXON_CALL slow_post(const BtnMsgRecord*, int32_t) {
  ::Sleep(300);
  g_post_finished_at = ++g_step;
  return 0;
}
int32_t VEXON_CALL record_exit() {
  g_exit_at = ++g_step;
  return 0;
}

TEST(ShutdownTest, ExitWaitsForTheCallUnderWay) {
  bind_library_for_testing(nullptr, record_exit, nullptr, slow_post);
  std::atomic<bool> inside{false};
  std::thread connection([&] {
    // Taken before the flag is raised, so the shutdown cannot begin until this call is under way.
    // It is held until the thread's function ends.
    BindingCall call;
    inside = true;
    if (VexonPostMultiFn post = call.post_multi()) post(nullptr, 0);
  });
  while (!inside) ::Sleep(1);
  exit_and_unbind_library();
  connection.join();
  // Had the shutdown not waited, the exit would have taken step 1 and the post step 2.
  EXPECT_EQ(g_post_finished_at.load(), 1);
  EXPECT_EQ(g_exit_at.load(), 2);
  LibraryBinding after = library_binding_snapshot();
  EXPECT_EQ(after.module, nullptr);
  EXPECT_EQ(after.exit, nullptr);
  EXPECT_EQ(after.post_multi, nullptr);

  // A call that begins after the unbinding gets a null function to test for, not a pointer into a
  // released library.
  BindingCall late;
  EXPECT_EQ(late.post_multi(), nullptr);
}

}  // namespace
