// VirtualPadDevice: the library's one device object, holding the controller
// state, the queue of reports and the open HID interface of the joystick.
#ifndef VEXLO_VIRTUAL_PAD_DEVICE_H
#define VEXLO_VIRTUAL_PAD_DEVICE_H

#include <cstdint>
#include <memory>

#include "c_lock.h"
#include "controller_fields.h"
#include "hid_backend.h"
#include "report_queue.h"

namespace vexlo {

class VirtualPadDevice {
 public:
  VirtualPadDevice() noexcept = default;
  ~VirtualPadDevice() = default;
  VirtualPadDevice(const VirtualPadDevice&) = delete;
  VirtualPadDevice& operator=(const VirtualPadDevice&) = delete;

  // Searches the HID interfaces once through `backend` and keeps the first one
  // that fits open. Reports only through the log.
  void FindHidDevice(HidBackend& backend) noexcept;
  // When discovery kept nothing, takes the backend's own joystick, if it can
  // make one (fallback_device.cpp).
  void UseFallbackDevice(HidBackend& backend) noexcept;
  // Takes `device` as this object's device (pads 2..4); before the object
  // is shared with other threads.
  void UseDevice(std::unique_ptr<HidDevice> device) noexcept { device_ = std::move(device); }
  bool HasDevice() const { return device_ != nullptr; }
  // VEXON_PAD_NONE without a device.
  int32_t Kind() const { return device_ != nullptr ? device_->Kind() : VEXON_PAD_NONE; }

  ControllerState State();
  // One locked read-pack-store of the state.
  void UpdateField(int32_t index, int8_t value);

  // Queues a snapshot of the current state. Nothing is queued while no device
  // is open (the queue would never be drained); false when no entry could be
  // allocated.
  bool PushReport() noexcept;
  // Writes every queued snapshot, in queue order even when several threads
  // drain at once; true when the last write succeeded.
  bool SendPressButton() noexcept;
  size_t QueuedReports();

 private:
  bool OpenDeviceInterface(HidInterfaceSet& set, uint32_t index, bool& end);
  bool IsOurJoystick(HidDevice& device);

  ControllerState state_ = kInitialControllerState;  // guarded by lock_
  ReportQueue queue_;                                 // guarded by lock_
  // Set once during construction, before the object is published.
  std::unique_ptr<HidDevice> device_;
  CLock lock_;
  // Held by a draining thread from taking an entry until its write is done,
  // so that no later snapshot overtakes an earlier one on the way to the
  // device (a released button would stay pressed). Taken before lock_.
  CLock writeLock_;
};

}  // namespace vexlo

#endif  // VEXLO_VIRTUAL_PAD_DEVICE_H
