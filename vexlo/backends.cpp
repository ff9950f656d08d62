// Which HID and joystick backends new device objects and probes use.
#include "c_lock.h"
#include "hid_backend.h"
#include "joystick_backend.h"

namespace vexlo {

namespace {

// The function-local static is built on first use, so a call made while other files' statics are
// still being initialised finds a ready lock.
CLock& RegistryLock() {
  static CLock lock;
  return lock;
}
std::shared_ptr<HidBackend>& InstalledHid() {
  static std::shared_ptr<HidBackend> backend;
  return backend;
}
std::shared_ptr<JoystickBackend>& InstalledJoystick() {
  static std::shared_ptr<JoystickBackend> backend;
  return backend;
}

}  // namespace

std::shared_ptr<HidBackend> CurrentHidBackend() {
  CLockGuard guard(RegistryLock());
  // Test and creation share one guard, so two first callers get the same backend. After
  // InstallHidBackend(nullptr) the slot is empty again and the next call creates the platform
  // backend.
  if (InstalledHid() == nullptr) InstalledHid() = CreatePlatformHidBackend();
  return InstalledHid();
}

void InstallHidBackend(std::shared_ptr<HidBackend> backend) {
  CLockGuard guard(RegistryLock());
  // Holders of the former backend keep it through their own shared_ptr; just later
  // CurrentHidBackend calls see the new one.
  InstalledHid() = std::move(backend);
}

std::shared_ptr<JoystickBackend> CurrentJoystickBackend() {
  CLockGuard guard(RegistryLock());
  if (InstalledJoystick() == nullptr) InstalledJoystick() = CreatePlatformJoystickBackend();
  return InstalledJoystick();
}

void InstallJoystickBackend(std::shared_ptr<JoystickBackend> backend) {
  CLockGuard guard(RegistryLock());
  InstalledJoystick() = std::move(backend);
}

}  // namespace vexlo
