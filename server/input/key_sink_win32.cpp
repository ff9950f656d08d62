// Windows backend: SendInput, one keyboard record per call.
#include <windows.h>

#include "key_sink.h"

namespace {

uint16_t win32_scan_code(uint16_t vk) { return static_cast<uint16_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)); }

void win32_send(uint16_t vk, uint16_t scan, uint32_t flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  SendInput(1, &input, sizeof(INPUT));
}

const KeySink kWin32Sink{win32_scan_code, win32_send};

}  // namespace

const KeySink& platform_key_sink() { return kWin32Sink; }

// The desktop's input stream needs no set-up.
bool key_sink_open() { return true; }
void key_sink_close() {}
const char* key_sink_unavailable_text() { return "keyboard injection is unavailable\n"; }
