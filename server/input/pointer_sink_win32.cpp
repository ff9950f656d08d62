// Windows backend: SendInput, one mouse record per call.
#include <windows.h>

#include "pointer_sink.h"

namespace {

void send_mouse(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(INPUT));
}

void win32_move(int dx, int dy) { send_mouse(dx, dy, 0, MOUSEEVENTF_MOVE); }

// `value` 0..65535 across the captured screen (the primary monitor, which the
// desktop window covers), as 0..65535 across the virtual desktop, where
// absolute moves land whatever the monitors' layout.
LONG to_virtual(int value, int screen_size, int virtual_origin, int virtual_size) {
  if (screen_size <= 0 || virtual_size <= 1) return 0;
  const long long pixel = (static_cast<long long>(value) * (screen_size - 1) + POINTER_AT_MAX / 2) / POINTER_AT_MAX;
  const long long offset = pixel - virtual_origin;
  return static_cast<LONG>((offset * 65535 + (virtual_size - 1) / 2) / (virtual_size - 1));
}

void win32_move_to(int x, int y) {
  const LONG vx = to_virtual(x, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_XVIRTUALSCREEN),
                             GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const LONG vy = to_virtual(y, GetSystemMetrics(SM_CYSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                             GetSystemMetrics(SM_CYVIRTUALSCREEN));
  send_mouse(vx, vy, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
}

void win32_button(int button, bool down) {
  DWORD flags = 0;
  switch (button) {
    case POINTER_BUTTON_LEFT:
      flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
      break;
    case POINTER_BUTTON_MIDDLE:
      flags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
      break;
    case POINTER_BUTTON_RIGHT:
      flags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
      break;
    default:
      return;
  }
  send_mouse(0, 0, 0, flags);
}

// Windows counts the vertical wheel up as positive, the page down; the
// horizontal wheel both count right as positive.
void win32_wheel(int dx, int dy) {
  if (dy) send_mouse(0, 0, static_cast<DWORD>(-dy), MOUSEEVENTF_WHEEL);
  if (dx) send_mouse(0, 0, static_cast<DWORD>(dx), MOUSEEVENTF_HWHEEL);
}

const PointerSink kWin32Sink{win32_move, win32_move_to, win32_button, win32_wheel};

}  // namespace

const PointerSink& platform_pointer_sink() { return kWin32Sink; }

// The desktop's input stream needs no set-up.
bool pointer_sink_open() { return true; }
void pointer_sink_close() {}
const char* pointer_sink_chosen_text() { return "pointer: SendInput\n"; }
