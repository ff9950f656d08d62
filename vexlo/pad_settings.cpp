#include "pad_settings.h"

#include <atomic>
#include <mutex>

namespace vexlo {

namespace {

std::atomic<int32_t> g_kind{VEXON_PAD_GAMEPAD};

// The callback is called under this lock, so that once it is replaced no
// call of the old one is still running (its context may go right after).
std::mutex& RumbleLock() {
  static std::mutex lock;
  return lock;
}
VexonRumbleFn g_rumble = nullptr;  // under RumbleLock
void* g_rumbleContext = nullptr;   // under RumbleLock

}  // namespace

int32_t ChosenPadKind() { return g_kind.load(); }

void ChoosePadKind(int32_t kind) { g_kind.store(kind); }

void SetRumbleCallback(VexonRumbleFn callback, void* context) {
  std::lock_guard<std::mutex> lock(RumbleLock());
  g_rumble = callback;
  g_rumbleContext = context;
}

void ReportRumble(int32_t pad, int32_t strong, int32_t weak, int32_t ms) {
  std::lock_guard<std::mutex> lock(RumbleLock());
  if (g_rumble != nullptr) g_rumble(g_rumbleContext, pad, strong, weak, ms);
}

}  // namespace vexlo
