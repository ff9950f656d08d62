#include "library.h"

#include <chrono>
#include <mutex>
#include <new>

#include "controller_fields.h"
#include "ff_probe.h"
#include "lib_log.h"
#include "pad_removal.h"

namespace vexlo {

std::atomic<VirtualPadDevice*> ActiveDevice{nullptr};
CLock InstanceLock;

namespace {
std::atomic<VirtualPadDevice*> g_instance{nullptr};

std::mutex g_extraLock;
std::shared_ptr<VirtualPadDevice> g_extra[VEXON_MAX_PADS - 1];  // pads 2..4, under g_extraLock

bool IsExtraPad(int32_t pad) { return pad >= 2 && pad <= VEXON_MAX_PADS; }

// Between letting a closing pad's buttons go and removing it: a reader
// that has not yet read the release would otherwise never get it (evdev
// answers reads of a removed device with ENODEV, events pending or not).
// Games read their pads every frame, well within this.
constexpr uint32_t kReleaseBeforeRemovalMs = 100;
std::atomic<uint32_t> g_releaseBeforeRemovalMs{kReleaseBeforeRemovalMs};

// Throttle, X, Y, Z, Zr (5), the hat centred (4), every button up.
void PutAtRest(VirtualPadDevice& device) {
  for (int32_t index = JOY_THROTTLE; index <= JOY_B_12; ++index)
    device.UpdateField(index, index == JOY_Zr ? 5 : index == JOY_HAT ? 4 : 0);
  device.PushReport();
  device.SendPressButton();
}

}  // namespace

std::shared_ptr<VirtualPadDevice> ExtraPad(int32_t pad) {
  if (!IsExtraPad(pad)) return nullptr;
  std::lock_guard<std::mutex> lock(g_extraLock);
  return g_extra[pad - 2];
}

int32_t OpenExtraPad(int32_t pad) {
  if (ExtraPad(pad) != nullptr) return 0;
  std::shared_ptr<HidBackend> backend = CurrentHidBackend();
  std::shared_ptr<VirtualPadDevice> device = std::make_shared<VirtualPadDevice>();
  // Like pad 1, a pad whose device cannot be made (no uinput; the log says
  // why) is still there: its posts are checked and go nowhere.
  if (backend != nullptr) device->UseDevice(backend->OpenExtraPad(pad));
  // It starts where pad 1 starts once the program has centred its hat.
  device->UpdateField(JOY_HAT, 4);
  device->PushReport();
  device->SendPressButton();
  std::lock_guard<std::mutex> lock(g_extraLock);
  if (g_extra[pad - 2] == nullptr) g_extra[pad - 2] = std::move(device);
  return 0;
}

void CloseExtraPad(int32_t pad) noexcept {
  if (!IsExtraPad(pad)) return;
  std::shared_ptr<VirtualPadDevice> device;
  {
    std::lock_guard<std::mutex> lock(g_extraLock);
    device = std::move(g_extra[pad - 2]);
  }
  if (device == nullptr) return;
  PutAtRest(*device);
  // The caller goes on at once (it serves the other players); the device
  // goes after the pause, on the library's own thread.
  if (device->HasDevice())
    RemoveAfterPause(std::move(device), std::chrono::milliseconds(g_releaseBeforeRemovalMs.load()));
}

void CloseExtraPads() noexcept {
  for (int32_t pad = 2; pad <= VEXON_MAX_PADS; ++pad) CloseExtraPad(pad);
  // The library stops: no pad outlives it.
  FinishPadRemovals();
}

void SetPadRemovalPauseForTesting(uint32_t ms) {
  g_releaseBeforeRemovalMs.store(ms != 0 ? ms : kReleaseBeforeRemovalMs);
}

VirtualPadDevice* GetInstance() noexcept {
  if (VirtualPadDevice* device = g_instance.load(std::memory_order_acquire)) return device;
  CLockGuard guard(InstanceLock);
  VirtualPadDevice* device = g_instance.load(std::memory_order_acquire);
  if (device == nullptr) {
    device = new (std::nothrow) VirtualPadDevice();
    if (device != nullptr) {
      std::shared_ptr<HidBackend> backend;
      try {
        backend = CurrentHidBackend();
      } catch (...) {
      }
      if (backend != nullptr) {
        device->FindHidDevice(*backend);
        device->UseFallbackDevice(*backend);
      }
      g_instance.store(device, std::memory_order_release);
    }
  }
  return device;
}

void DestroyInstance() noexcept {
  CLockGuard guard(InstanceLock);
  delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

int32_t MakeMSG(int32_t index, int8_t value) {
  return MakeMSGOn(ActiveDevice.load(std::memory_order_acquire), index, value);
}

int32_t MakeMSGOn(VirtualPadDevice* device, int32_t index, int8_t value) {
  if (device == nullptr) return 3;
  if (index < 0 || index >= kControllerFieldCount) return 1;
  const ControllerField& field = kControllerFields[index];
  if (value > field.maxValue || value < field.minValue) return 2;
  LibLog(LOG_DBUG, "MakeMSG Name %s  val:0x%x", kControllerFieldNames[index],
         static_cast<unsigned>(static_cast<int32_t>(value)));
  if (index == JOY_B_12 && value != 0) RunForceFeedbackProbe();
  device->UpdateField(index, value);
  return 0;
}

}  // namespace vexlo
