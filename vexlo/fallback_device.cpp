// The device a backend makes itself when discovery finds no interface (on
// Linux the uinput joystick); kept apart from discovery, which it follows.
#include "virtual_pad_device.h"

namespace vexlo {

void VirtualPadDevice::UseFallbackDevice(HidBackend& backend) noexcept {
  if (device_ != nullptr) return;
  try {
    device_ = backend.OpenFallbackDevice();
  } catch (...) {
    // Like discovery, the fallback never fails the device object.
  }
}

}  // namespace vexlo
