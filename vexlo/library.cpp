#include "library.h"

#include <new>

#include "controller_fields.h"
#include "ff_probe.h"
#include "lib_log.h"

namespace vexlo {

std::atomic<VirtualPadDevice*> ActiveDevice{nullptr};
CLock InstanceLock;

namespace {
std::atomic<VirtualPadDevice*> g_instance{nullptr};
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
  VirtualPadDevice* device = ActiveDevice.load(std::memory_order_acquire);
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
