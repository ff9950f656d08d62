// The system side of the force-feedback probe: the DirectInput 8 operations
// it needs, one session per probe. Implementations: joystick_backend_win32.cpp
// (DirectInput 8), joystick_backend_linux.cpp (evdev), fake_joystick_backend.cpp.
#ifndef VEXLO_JOYSTICK_BACKEND_H
#define VEXLO_JOYSTICK_BACKEND_H

#include <array>
#include <cstdint>
#include <memory>

namespace vexlo {

// A device's instance identity (DirectInput's instance GUID); all zero = none.
using JoystickInstanceId = std::array<uint8_t, 16>;

struct JoystickIdentity {
  uint32_t productData1;  // first field of the product GUID: product id << 16 | vendor id
  JoystickInstanceId instance;
};

// Object types as DirectInput numbers them: bit 0 relative axis, bit 1
// absolute axis.
constexpr uint32_t kObjectRelativeAxis = 0x1;
constexpr uint32_t kObjectAbsoluteAxis = 0x2;
constexpr uint32_t kObjectPushButton = 0x4;

struct JoystickObject {
  uint32_t type;
  uint32_t typeId;  // addresses the object in SetAxisRange
};

// DirectInput's 80-byte DIJOYSTATE.
struct JoystickState {
  int32_t lX, lY, lZ, lRx, lRy, lRz;
  int32_t rglSlider[2];
  uint32_t rgdwPOV[4];
  uint8_t rgbButtons[32];
};
static_assert(sizeof(JoystickState) == 80, "JoystickState is DIJOYSTATE");

enum class AcquireResult { Ok, InputLost, Failed };

using DeviceEnumCallback = bool (*)(const JoystickIdentity& device, void* context);  // true: go on
using ObjectEnumCallback = bool (*)(const JoystickObject& object, void* context);    // true: go on

// One probe's view of the input system. Calls come in the probe's order; the
// session need not guard against misuse.
class JoystickSession {
 public:
  virtual ~JoystickSession() = default;
  virtual bool CreateInput() = 0;
  // Attached game controllers with force feedback, in the system's order.
  virtual bool EnumForceFeedbackControllers(DeviceEnumCallback callback, void* context) = 0;
  virtual bool CreateDevice(const JoystickInstanceId& instance) = 0;
  virtual bool SetJoystickDataFormat() = 0;
  virtual AcquireResult Acquire() = 0;
  virtual bool EnumObjects(ObjectEnumCallback callback, void* context) = 0;
  virtual bool SetAxisRange(uint32_t typeId, int32_t lower, int32_t upper) = 0;
  virtual bool Poll() = 0;
  virtual bool GetState(JoystickState& state) = 0;
  // Unacquires and releases the device, then the input interface.
  virtual void ReleaseDevice() = 0;
  virtual void ReleaseInput() = 0;
};

class JoystickBackend {
 public:
  virtual ~JoystickBackend() = default;
  // Null when no session can be made.
  virtual std::unique_ptr<JoystickSession> NewSession() = 0;
};

std::shared_ptr<JoystickBackend> CurrentJoystickBackend();
// Null restores the platform's own backend.
void InstallJoystickBackend(std::shared_ptr<JoystickBackend> backend);
std::shared_ptr<JoystickBackend> CreatePlatformJoystickBackend();

}  // namespace vexlo

#endif  // VEXLO_JOYSTICK_BACKEND_H
