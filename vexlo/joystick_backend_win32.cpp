// The probe's input system on Windows: DirectInput 8, with the module handle
// of the process's executable.
#include "joystick_backend.h"

// Wraps DirectInput 8 behind the session and backend interfaces, turning each HRESULT into a bool
// or an AcquireResult. A session holds one input object and one device, and its destructor
// releases both. CreateInput has to succeed before devices are enumerated or created, and
// CreateDevice before any call that works on the device. Enumeration reaches the caller's plain
// callbacks through small thunks passed as DirectInput's context pointer.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstring>
#include <new>

namespace vexlo {
namespace {

// GetState copies the whole structure byte for byte, so the two must agree in field order as well
// as in size.
static_assert(sizeof(DIJOYSTATE) == sizeof(JoystickState), "DIJOYSTATE layout");
static_assert(sizeof(GUID) == sizeof(JoystickInstanceId), "GUID size");

struct DeviceThunk {
  DeviceEnumCallback callback;
  void* context;
};

// The thunk lives on the stack of EnumForceFeedbackControllers, which suffices because EnumDevices
// makes its callbacks before it returns. A false from the caller's callback ends the enumeration
// early.
BOOL CALLBACK OnDevice(LPCDIDEVICEINSTANCEW instance, LPVOID raw) {
  auto* thunk = static_cast<DeviceThunk*>(raw);
  JoystickIdentity identity{};
  identity.productData1 = instance->guidProduct.Data1;
  std::memcpy(identity.instance.data(), &instance->guidInstance, sizeof(GUID));
  return thunk->callback(identity, thunk->context) ? DIENUM_CONTINUE : DIENUM_STOP;
}

struct ObjectThunk {
  ObjectEnumCallback callback;
  void* context;
};

BOOL CALLBACK OnObject(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID raw) {
  auto* thunk = static_cast<ObjectThunk*>(raw);
  JoystickObject info{object->dwType, object->dwType};
  return thunk->callback(info, thunk->context) ? DIENUM_CONTINUE : DIENUM_STOP;
}

class DirectInputSession : public JoystickSession {
 public:
  ~DirectInputSession() override {
    ReleaseDevice();
    ReleaseInput();
  }

  bool CreateInput() override {
    void* created = nullptr;
    HRESULT hr = DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W, &created,
                                    nullptr);
    if (FAILED(hr)) return false;
    input_ = static_cast<IDirectInput8W*>(created);
    return true;
  }

  bool EnumForceFeedbackControllers(DeviceEnumCallback callback, void* context) override {
    DeviceThunk thunk{callback, context};
    return SUCCEEDED(input_->EnumDevices(DI8DEVCLASS_GAMECTRL, OnDevice, &thunk,
                                         DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK));
  }

  bool CreateDevice(const JoystickInstanceId& instance) override {
    GUID guid;
    std::memcpy(&guid, instance.data(), sizeof guid);
    return SUCCEEDED(input_->CreateDevice(guid, &device_, nullptr));
  }

  bool SetJoystickDataFormat() override { return SUCCEEDED(device_->SetDataFormat(&c_dfDIJoystick)); }

  AcquireResult Acquire() override {
    HRESULT hr = device_->Acquire();
    // Lost input is kept apart from other failures; S_FALSE, for a device already acquired, counts
    // as Ok.
    if (hr == DIERR_INPUTLOST) return AcquireResult::InputLost;
    return SUCCEEDED(hr) ? AcquireResult::Ok : AcquireResult::Failed;
  }

  bool EnumObjects(ObjectEnumCallback callback, void* context) override {
    ObjectThunk thunk{callback, context};
    return SUCCEEDED(device_->EnumObjects(OnObject, &thunk, DIDFT_ALL));
  }

  bool SetAxisRange(uint32_t typeId, int32_t lower, int32_t upper) override {
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof range;
    range.diph.dwHeaderSize = sizeof range.diph;
    // With DIPH_BYID, dwObj is read as an object's dwType, the value OnObject hands out, so typeId
    // should come from EnumObjects.
    range.diph.dwHow = DIPH_BYID;
    range.diph.dwObj = typeId;
    range.lMin = lower;
    range.lMax = upper;
    return SUCCEEDED(device_->SetProperty(DIPROP_RANGE, &range.diph));
  }

  bool Poll() override { return SUCCEEDED(device_->Poll()); }

  bool GetState(JoystickState& state) override {
    // Read into a local first, so state keeps its old contents when the call fails.
    DIJOYSTATE raw{};
    if (FAILED(device_->GetDeviceState(sizeof raw, &raw))) return false;
    std::memcpy(&state, &raw, sizeof raw);
    return true;
  }

  void ReleaseDevice() override {
    if (device_ == nullptr) return;
    device_->Unacquire();
    device_->Release();
    // Nulling the pointer lets the destructor run this again after an explicit release.
    device_ = nullptr;
  }

  void ReleaseInput() override {
    if (input_ == nullptr) return;
    input_->Release();
    input_ = nullptr;
  }

 private:
  IDirectInput8W* input_ = nullptr;
  IDirectInputDevice8W* device_ = nullptr;
};

class DirectInputBackend : public JoystickBackend {
 public:
  std::unique_ptr<JoystickSession> NewSession() override {
    return std::unique_ptr<JoystickSession>(new (std::nothrow) DirectInputSession());
  }
};

}  // namespace

std::shared_ptr<JoystickBackend> CreatePlatformJoystickBackend() { return std::make_shared<DirectInputBackend>(); }

}  // namespace vexlo
