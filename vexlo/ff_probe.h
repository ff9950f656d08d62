// The force-feedback probe that MakeMSG runs when JOY_B_12 is pressed: opens
// the attached force-feedback controller with the virtual joystick's product
// identity, reads its state once and logs its X axis.
#ifndef VEXLO_FF_PROBE_H
#define VEXLO_FF_PROBE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "joystick_backend.h"

namespace vexlo {

// Product GUID Data1 of the virtual joystick: vendor 0x0079, product 0x000A.
constexpr uint32_t kJoystickProductData1 = 0x000A0079;
constexpr int32_t kAxisLower = -1024;
constexpr int32_t kAxisUpper = 1023;
// Consecutive lost-device retries after which the probe gives up.
constexpr int32_t kLostDeviceLimit = 30;

// Process-wide; reset only by a successful acquire.
extern std::atomic<int32_t> LostDeviceCount;

// Pause before each lost-device retry; 0 (the default) retries at once.
void SetLostDeviceRetryPause(uint32_t milliseconds);

// Device enumeration: picks the first device whose product GUID Data1 is the
// virtual joystick's. `context` is the probe's JoystickInstanceId.
bool EnumDevicesCallback(const JoystickIdentity& device, void* context);

class CDIJoystick {
 public:
  explicit CDIJoystick(std::unique_ptr<JoystickSession> session);
  virtual ~CDIJoystick();
  CDIJoystick(const CDIJoystick&) = delete;
  CDIJoystick& operator=(const CDIJoystick&) = delete;

  // True when the device is open, in the joystick format and acquired.
  bool Initialise();
  // Gives every axis the probe's range; `context` is the probe object.
  static bool EnumObjectsCallback(const JoystickObject& object, void* context);
  // Releases the device, then the input interface; a second call does nothing.
  void Release();

 protected:
  void DropDevice();

  std::unique_ptr<JoystickSession> session_;
  bool haveInput_ = false;
  bool haveDevice_ = false;
  JoystickState state_{};  // 0 until a read fills it
  JoystickInstanceId guid_{};
  int32_t lower_ = 0;
  int32_t upper_ = 0;
};

class CJoystick : public CDIJoystick {
 public:
  using CDIJoystick::CDIJoystick;
  // The state record, or null when nothing could be asked of the device.
  const JoystickState* PollDevice();
};

// The whole probe, on the calling thread, with the current backend.
void RunForceFeedbackProbe() noexcept;

}  // namespace vexlo

#endif  // VEXLO_FF_PROBE_H
