// A stand-in for DirectInput and the attached game controllers, for the
// force-feedback probe's tests: install with InstallJoystickBackend().
#ifndef VEXLO_FAKE_JOYSTICK_BACKEND_H
#define VEXLO_FAKE_JOYSTICK_BACKEND_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "joystick_backend.h"

namespace vexlo {

struct FakeJoystickDevice {
  uint32_t productData1 = 0x000A0079;  // the virtual joystick
  // X and Y axes and one button.
  std::vector<JoystickObject> objects{{kObjectAbsoluteAxis, 0x102}, {kObjectAbsoluteAxis, 0x202},
                                      {kObjectPushButton, 0x304}};
  int32_t x = 0;  // read back as lX
};

struct FakeJoystickConfig {
  std::vector<FakeJoystickDevice> devices;  // attached force-feedback controllers, in order
  bool createInputFails = false;
  bool enumDevicesFails = false;
  bool createDeviceFails = false;
  bool dataFormatFails = false;
  bool enumObjectsFails = false;
  uint32_t rangeFailsForTypeId = 0;  // 0: every range is taken
  bool pollFails = false;
  bool getStateFails = false;
  // Results of the device's Acquire calls in order; `acquireAfterScript` once
  // the script is used up.
  std::deque<AcquireResult> acquireScript;
  AcquireResult acquireAfterScript = AcquireResult::Ok;
};

struct FakeJoystickCounters {
  int inputsCreated = 0;
  int inputsReleased = 0;
  int devicesCreated = 0;
  int devicesReleased = 0;
  int acquires = 0;
  int productsSeen = 0;  // devices handed to the enumeration callback
  std::vector<uint32_t> rangedTypeIds;
  std::vector<int32_t> rangeBounds;  // lower, upper per ranged axis
  uint32_t chosenProductData1 = 0;
};

class FakeJoystickBackend : public JoystickBackend {
 public:
  explicit FakeJoystickBackend(FakeJoystickConfig config);
  ~FakeJoystickBackend() override;

  FakeJoystickCounters Counters() const;
  std::unique_ptr<JoystickSession> NewSession() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vexlo

#endif  // VEXLO_FAKE_JOYSTICK_BACKEND_H
