/*
 * Plays a scripted set of game controllers to a joystick session and counts what the session does
 * with them. The configuration and the counters live in a Shared block that the backend and its
 * sessions hold together, so counts add up over sessions and can be read after a session is gone.
 * A session follows the order input, enumeration, device, then objects and state, and it remembers
 * its device as an index into the configured list. Enumeration callbacks run on copies with the
 * mutex released, so they may call back into the session.
 */
#include "fake_joystick_backend.h"

#include <mutex>

namespace vexlo {

struct FakeJoystickBackend::Shared {
  mutable std::mutex mutex;
  FakeJoystickConfig config;
  FakeJoystickCounters counters;
};

namespace {

// Instance ids of the fake: device n is {n + 1, 0, ...}.
JoystickInstanceId InstanceOf(size_t n) {
  JoystickInstanceId id{};
  // Device 0 gets first byte 1 and device 1 gets 2, so an all-zero id, as left when no controller
  // matched, does not name the first device.
  id[0] = static_cast<uint8_t>(n + 1);
  return id;
}

class FakeJoystickSession : public JoystickSession {
 public:
  explicit FakeJoystickSession(std::shared_ptr<FakeJoystickBackend::Shared> shared) : shared_(std::move(shared)) {}
  // Releases whatever the caller left open, device before input. After explicit releases both
  // calls do nothing, so the counters do not rise twice.
  ~FakeJoystickSession() override {
    ReleaseDevice();
    ReleaseInput();
  }

  bool CreateInput() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->config.createInputFails) return false;
    ++shared_->counters.inputsCreated;
    haveInput_ = true;
    return true;
  }

  bool EnumForceFeedbackControllers(DeviceEnumCallback callback, void* context) override {
    // Identities are gathered under the lock and handed out without it. The mutex is not
    // recursive, so a callback that used the session under the lock would deadlock.
    std::vector<JoystickIdentity> identities;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->config.enumDevicesFails) return false;
      for (size_t n = 0; n < shared_->config.devices.size(); ++n) {
        identities.push_back(JoystickIdentity{shared_->config.devices[n].productData1, InstanceOf(n)});
      }
    }
    for (const JoystickIdentity& identity : identities) {
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Counted before the callback decides: if the second of three devices is chosen,
        // productsSeen is 2.
        ++shared_->counters.productsSeen;
      }
      // A callback that stops early is no failure; the enumeration still returns true.
      if (!callback(identity, context)) break;
    }
    return true;
  }

  bool CreateDevice(const JoystickInstanceId& instance) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->config.createDeviceFails) return false;
    for (size_t n = 0; n < shared_->config.devices.size(); ++n) {
      if (InstanceOf(n) == instance) {
        // Later calls use this index to find the device's objects and X value.
        device_ = static_cast<long>(n);
        ++shared_->counters.devicesCreated;
        shared_->counters.chosenProductData1 = shared_->config.devices[n].productData1;
        return true;
      }
    }
    return false;  // unknown or all-zero id
  }

  bool SetJoystickDataFormat() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return !shared_->config.dataFormatFails;
  }

  AcquireResult Acquire() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->counters.acquires;
    auto& script = shared_->config.acquireScript;
    // With a script of InputLost, Ok, the first two calls return those in turn and the third
    // returns `acquireAfterScript`. Entries are consumed for good, across sessions too.
    if (script.empty()) return shared_->config.acquireAfterScript;
    AcquireResult result = script.front();
    script.pop_front();
    return result;
  }

  bool EnumObjects(ObjectEnumCallback callback, void* context) override {
    std::vector<JoystickObject> objects;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->config.enumObjectsFails) return false;
      // Needs a successful CreateDevice first, because `device_` is used as an index without a
      // check; GetState has the same precondition.
      objects = shared_->config.devices[static_cast<size_t>(device_)].objects;
    }
    for (const JoystickObject& object : objects) {
      if (!callback(object, context)) break;
    }
    return true;
  }

  bool SetAxisRange(uint32_t typeId, int32_t lower, int32_t upper) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // A refused axis leaves no trace in the counters. Accepted ones add one type id and two
    // bounds, so axis k has its bounds at 2k and 2k + 1.
    if (shared_->config.rangeFailsForTypeId == typeId) return false;
    shared_->counters.rangedTypeIds.push_back(typeId);
    shared_->counters.rangeBounds.push_back(lower);
    shared_->counters.rangeBounds.push_back(upper);
    return true;
  }

  bool Poll() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return !shared_->config.pollFails;
  }

  bool GetState(JoystickState& state) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->config.getStateFails) return false;
    // Clears the whole record first, so fields other than lX read as 0 whatever the caller passed
    // in.
    state = JoystickState{};
    state.lX = shared_->config.devices[static_cast<size_t>(device_)].x;
    return true;
  }

  void ReleaseDevice() override {
    // The index doubles as the "device open" mark, so a repeated release is not counted.
    if (device_ < 0) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->counters.devicesReleased;
    device_ = -1;
  }

  void ReleaseInput() override {
    if (!haveInput_) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->counters.inputsReleased;
    haveInput_ = false;
  }

 private:
  std::shared_ptr<FakeJoystickBackend::Shared> shared_;
  bool haveInput_ = false;
  long device_ = -1;
};

}  // namespace

FakeJoystickBackend::FakeJoystickBackend(FakeJoystickConfig config) : shared_(std::make_shared<Shared>()) {
  shared_->config = std::move(config);
}

FakeJoystickBackend::~FakeJoystickBackend() = default;

FakeJoystickCounters FakeJoystickBackend::Counters() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->counters;
}

std::unique_ptr<JoystickSession> FakeJoystickBackend::NewSession() {
  return std::make_unique<FakeJoystickSession>(shared_);
}

}  // namespace vexlo
