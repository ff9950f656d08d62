/*
 * Opens a matching force-feedback controller through a joystick session, reads its state and logs
 * the X axis. RunForceFeedbackProbe drives it: Initialise creates the input, picks the controller
 * by enumeration, opens it and sets its axis ranges, then PollDevice reads and Release undoes the
 * set-up. Two flags record what is open, and both polling and releasing go by them, so a set-up
 * that stopped halfway needs no special handling. The lost-device counter and the retry pause are
 * process-wide atomics shared by all probes.
 */
#include "ff_probe.h"

#include "lib_log.h"
#include "platform.h"

namespace vexlo {

std::atomic<int32_t> LostDeviceCount{0};

namespace {
std::atomic<uint32_t> g_retryPauseMs{0};
}

// The pause blocks the probing thread. With 10 ms and the counter at 0, a device that stays lost
// costs about 310 ms over 31 retries.
void SetLostDeviceRetryPause(uint32_t milliseconds) { g_retryPauseMs.store(milliseconds); }

bool EnumDevicesCallback(const JoystickIdentity& device, void* context) {
  if (device.productData1 != kJoystickProductData1) return true;
  *static_cast<JoystickInstanceId*>(context) = device.instance;
  // False ends the enumeration, so a later controller with the same product value cannot replace
  // this one; true moves on to the next.
  return false;
}

CDIJoystick::CDIJoystick(std::unique_ptr<JoystickSession> session) : session_(std::move(session)) {}

CDIJoystick::~CDIJoystick() { Release(); }

bool CDIJoystick::Initialise() {
  // Set before EnumObjects runs, because EnumObjectsCallback reads the bounds from this object.
  lower_ = kAxisLower;
  upper_ = kAxisUpper;
  // An input kept from an earlier call is reused. A null session fails here, before anything below
  // dereferences it.
  if (!haveInput_) {
    haveInput_ = session_ != nullptr && session_->CreateInput();
    if (!haveInput_) {
      LibLog(LOG_DBUG, "Create 失败 - in CDIJoystick::Initialise\n");
      return false;
    }
  }
  if (!session_->EnumForceFeedbackControllers(EnumDevicesCallback, &guid_)) {
    LibLog(LOG_DBUG, "枚举设备失败 - in CDIJoystick::Initialise\n");
    return false;
  }
  if (!haveDevice_) {
    // With no matching controller the id is still all zero and this fails.
    haveDevice_ = session_->CreateDevice(guid_);
    if (!haveDevice_) {
      LibLog(LOG_DBUG, "创建设备失败 - in CDIJoystick::Initialise\n");
      return false;
    }
  }
  if (!session_->SetJoystickDataFormat()) {
    LibLog(LOG_DBUG, "设置数据格式失败 - in CDIJoystick::Initialise\n");
    // Drops just the device; the input stays for another Initialise or for Release.
    DropDevice();
    return false;
  }
  session_->Acquire();
  if (!session_->EnumObjects(&CDIJoystick::EnumObjectsCallback, this)) {
    LibLog(LOG_DBUG, "枚举对象失败 - in CDIJoystick::Initialise\n");
    DropDevice();
    return false;
  }
  return true;
}

bool CDIJoystick::EnumObjectsCallback(const JoystickObject& object, void* context) {
  // Buttons and other objects have no range to set; returning true keeps the enumeration going
  // past them.
  if ((object.type & (kObjectRelativeAxis | kObjectAbsoluteAxis)) == 0) return true;
  auto* self = static_cast<CDIJoystick*>(context);
  if (!self->session_->SetAxisRange(object.typeId, self->lower_, self->upper_)) {
    LibLog(LOG_DBUG, "设置轴范围失败 - in CDIJoystick::EnumObjectsCallback\n");
    // Stops at the first axis that refuses its range, so the axes after it are not visited.
    return false;
  }
  return true;
}

// A probe whose set-up stopped early reads nothing: PollDevice then finds no
// device interface.
void CDIJoystick::DropDevice() {
  if (haveDevice_) {
    session_->ReleaseDevice();
    haveDevice_ = false;
  }
}

void CDIJoystick::Release() {
  DropDevice();
  if (haveInput_) {
    session_->ReleaseInput();
    haveInput_ = false;
  }
}

const JoystickState* CJoystick::PollDevice() {
  // Covers a failed Initialise, and a null session too, since neither flag can be set without one.
  if (!haveInput_ || !haveDevice_) return nullptr;
  if (session_->Poll()) return session_->GetState(state_) ? &state_ : nullptr;

  AcquireResult result = session_->Acquire();
  // Counting from 0, the check lets counts 0 to 30 through, so 31 retries run before 31 > 30 gives
  // up. A result other than InputLost leaves the loop at once.
  while (result == AcquireResult::InputLost) {
    // A device that stays lost must not hold the caller forever: give up and
    // let the post go on.
    if (LostDeviceCount.load() > kLostDeviceLimit) {
      LibLog(LOG_DBUG, "丢失设备次数过多，放弃轮循 - in CJoystick::PollDevice\n");
      return nullptr;
    }
    LostDeviceCount.fetch_add(1);
    LibLog(LOG_DBUG, "丢失设备，轮循失败 - in CJoystick::PollDevice\n");
    SleepMilliseconds(g_retryPauseMs.load());
    result = session_->Acquire();
    if (result == AcquireResult::Ok) LostDeviceCount.store(0);
  }
  return &state_;  // not read: still all zero
}

void RunForceFeedbackProbe() noexcept {
  try {
    std::shared_ptr<JoystickBackend> backend = CurrentJoystickBackend();
    // With no backend the probe gets a null session: Initialise fails, PollDevice returns null and
    // nothing is logged as a reading.
    CJoystick probe(backend != nullptr ? backend->NewSession() : nullptr);
    probe.Initialise();
    // Initialise's result needs no test here, as PollDevice checks the flags it left.
    if (const JoystickState* state = probe.PollDevice()) LibLog(LOG_DBUG, "CJoystick 1x %d", state->lX);
    probe.Release();
  } catch (...) {
    // The probe's outcome never changes the post.
  }
}

}  // namespace vexlo
