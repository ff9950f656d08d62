#include "virtual_pad_device.h"

#include "lib_log.h"

namespace vexlo {

void VirtualPadDevice::FindHidDevice(HidBackend& backend) noexcept {
  try {
    uint32_t error = 0;
    std::unique_ptr<HidInterfaceSet> set = backend.OpenInterfaceSet(error);
    if (set == nullptr) {
      LibLog(LOG_DBUG, "SetupDiGetClassDevs failed: %x\n", static_cast<unsigned>(error));
      return;
    }
    // The usage named here is not what IsOurJoystick tests; the text is kept
    // as it always was.
    LibLog(LOG_DBUG, "\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n");
    bool end = false;
    for (uint32_t index = 0; !end; ++index) {
      if (OpenDeviceInterface(*set, index, end)) break;
    }
    set.reset();
    if (device_ == nullptr) LibLog(LOG_DBUG, "Failure: Could not find our HID device \n");
  } catch (...) {
    // Discovery never fails the device object; it just stays without a device.
  }
}

bool VirtualPadDevice::OpenDeviceInterface(HidInterfaceSet& set, uint32_t index, bool& end) {
  std::string path;
  switch (set.Fetch(index, path)) {
    case HidFetchResult::End:
      end = true;
      return false;
    case HidFetchResult::AllocFailed:
      LibLog(LOG_DBUG, "Error: OpenDeviceInterface: malloc failed\n");
      return false;
    case HidFetchResult::DetailFailed:
      LibLog(LOG_DBUG, "Error: SetupDiGetInterfaceDeviceDetail failed\n");
      return false;
    case HidFetchResult::Found:
      break;
  }
  LibLog(LOG_DBUG, "Device Path:%s", path.c_str());
  uint32_t error = 0;
  std::unique_ptr<HidDevice> device = set.OpenFetched(error);
  if (device == nullptr) {
    LibLog(LOG_DBUG, "Error: CreateFile failed: %d\n", static_cast<int>(error));
    return false;
  }
  if (!IsOurJoystick(*device)) return false;  // closed as `device` ends
  LibLog(LOG_DBUG, "...sending control request to our device\n");
  device_ = std::move(device);
  return true;
}

bool VirtualPadDevice::IsOurJoystick(HidDevice& device) {
  HidCaps caps;
  switch (device.GetCaps(caps)) {
    case HidCapsResult::NoPreparsedData:
      LibLog(LOG_DBUG, "Error: HidD_GetPreparsedData failed \n");
      return false;
    case HidCapsResult::CapsFailed:
      LibLog(LOG_DBUG, "Error: HidP_GetCaps failed \n");
      return false;
    case HidCapsResult::Ok:
      break;
  }
  if (caps.usagePage != 1 || caps.usage != 4) return false;  // not a joystick
  LibLog(LOG_DBUG, "Found a Game Joystick device.. \n");
  const bool eightEightEight = caps.inputReportByteLength == 8 && caps.outputReportByteLength == 8 &&
                               caps.featureReportByteLength == 8;
  const bool nineEightZero = caps.inputReportByteLength == 9 && caps.outputReportByteLength == 8 &&
                             caps.featureReportByteLength == 0;
  if (!eightEightEight && !nineEightZero) return false;
  LibLog(LOG_DBUG, "Found a Kessa quillet Joystick device.. \n");
  return true;
}

ControllerState VirtualPadDevice::State() {
  CLockGuard guard(lock_);
  return state_;
}

void VirtualPadDevice::UpdateField(int32_t index, int8_t value) {
  CLockGuard guard(lock_);
  state_ = PackField(index, state_, value);
}

size_t VirtualPadDevice::QueuedReports() {
  CLockGuard guard(lock_);
  return queue_.size();
}

bool VirtualPadDevice::PushReport() noexcept {
  if (device_ == nullptr) return true;
  CLockGuard guard(lock_);
  return queue_.Push(state_);
}

bool VirtualPadDevice::SendPressButton() noexcept {
  if (device_ == nullptr) return false;
  bool lastWritten = false;
  // Pushing only takes lock_, so posts go on queuing while a write is under
  // way; a thread arriving meanwhile waits here and then writes whatever the
  // previous drainer left, so every post returns with its snapshot written.
  CLockGuard writing(writeLock_);
  for (;;) {
    ControllerState snapshot;
    {
      CLockGuard guard(lock_);
      if (!queue_.Pop(snapshot)) break;
    }
    uint32_t error = 0;
    lastWritten = device_->Write(BuildReport(snapshot), error);
    if (!lastWritten) {
      LibLog(LOG_DBUG, "SendPressButton  bResult 0x%x  getlasterr:0x%x", 0u, static_cast<unsigned>(error));
    }
  }
  return lastWritten;
}

}  // namespace vexlo
