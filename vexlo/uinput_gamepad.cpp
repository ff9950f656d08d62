// Each report becomes the evdev events of what changed since the last one.
// A device that offers force feedback must answer every upload and erase
// request at once: the kernel holds the game's call (and a close() of its
// handle) until the answer comes, for up to 30 s. So every gamepad has a
// thread of its own that does nothing but read its uinput descriptor,
// answer, and hand rumble news to the callback (which never waits).
#include "uinput_gamepad.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "gamepad_events.h"
#include "lib_log.h"
#include "pad_settings.h"
#include "rumble_effects.h"
#include "uinput_joystick.h"

namespace vexlo {
namespace {

static_assert(kMaxGamepadEvents <= kMaxUinputEvents, "one report's events go in one write");

bool SetUpGamepad(int fd, int32_t pad) {
  if (!UinputIoctl(fd, UI_SET_EVBIT, EV_KEY) || !UinputIoctl(fd, UI_SET_EVBIT, EV_ABS) ||
      !UinputIoctl(fd, UI_SET_EVBIT, EV_FF) || !UinputIoctl(fd, UI_SET_FFBIT, FF_RUMBLE))
    return false;
  for (uint16_t code : kGamepadButtonCodes) {
    if (!UinputIoctl(fd, UI_SET_KEYBIT, code)) return false;
  }
  auto absSetup = [fd](uint16_t code, int32_t minimum, int32_t maximum, int32_t fuzz, int32_t flat) {
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = minimum;
    abs.absinfo.maximum = maximum;
    abs.absinfo.fuzz = fuzz;
    abs.absinfo.flat = flat;
    return UinputIoctl(fd, UI_SET_ABSBIT, code) && ioctl(fd, UI_ABS_SETUP, &abs) >= 0;
  };
  for (uint16_t code : kGamepadStickCodes) {
    if (!absSetup(code, kGamepadStickMin, kGamepadStickMax, kGamepadStickFuzz, kGamepadStickFlat)) return false;
  }
  if (!absSetup(ABS_Z, 0, kGamepadTriggerMax, 0, 0) || !absSetup(ABS_RZ, 0, kGamepadTriggerMax, 0, 0)) return false;
  if (!absSetup(ABS_HAT0X, -1, 1, 0, 0) || !absSetup(ABS_HAT0Y, -1, 1, 0, 0)) return false;
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = kGamepadVendorId;
  setup.id.product = kGamepadProductId;
  setup.id.version = kGamepadVersion;
  setup.ff_effects_max = kRumbleEffectSlots;
  std::snprintf(setup.name, sizeof setup.name, "%s", UinputPadName(kUinputGamepadName, pad).c_str());
  return ioctl(fd, UI_DEV_SETUP, &setup) >= 0 && UinputIoctl(fd, UI_DEV_CREATE, 0);
}

class UinputGamepad : public HidDevice {
 public:
  UinputGamepad(int fd, int wake, int32_t pad) : fd_(fd), wake_(wake), pad_(pad) {}
  ~UinputGamepad() override {
    if (answerer_.joinable()) {
      const uint64_t one = 1;
      while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      answerer_.join();
    }
    // Requests still waiting are failed by the kernel as the device goes.
    UinputIoctl(fd_, UI_DEV_DESTROY, 0);
    close(fd_);
    close(wake_);
  }

  void StartAnswering() { answerer_ = std::thread([this] { Answer(); }); }

  HidCapsResult GetCaps(HidCaps& caps) override {
    caps = HidCaps{1, 4, 8, 8, 8};
    return HidCapsResult::Ok;
  }

  int32_t Kind() const override { return VEXON_PAD_GAMEPAD; }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const GamepadPosition next = GamepadPositionOfReport(report);
    JoystickEvent events[kMaxGamepadEvents];
    const size_t count = GamepadEventsBetween(position_, next, events);
    if (count == 0) return true;
    if (!WriteUinputEvents(fd_, events, count, error)) return false;
    position_ = next;
    return true;
  }

 private:
  void Answer() {
    for (;;) {
      pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      input_event events[16];
      const ssize_t got = read(fd_, events, sizeof events);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (size_t k = 0; k < static_cast<size_t>(got) / sizeof(input_event); ++k) Handle(events[k]);
    }
  }

  void Handle(const input_event& event) {
    RumbleNews news;
    if (event.type == EV_UINPUT && event.code == UI_FF_UPLOAD) {
      uinput_ff_upload upload{};
      upload.request_id = static_cast<uint32_t>(event.value);
      if (ioctl(fd_, UI_BEGIN_FF_UPLOAD, &upload) < 0) return;
      const ff_effect& effect = upload.effect;
      const bool taken = effect.type == FF_RUMBLE &&
                         effects_.Upload(effect.id, effect.u.rumble.strong_magnitude, effect.u.rumble.weak_magnitude,
                                         effect.replay.length, news);
      upload.retval = taken ? 0 : -EINVAL;
      ioctl(fd_, UI_END_FF_UPLOAD, &upload);
    } else if (event.type == EV_UINPUT && event.code == UI_FF_ERASE) {
      uinput_ff_erase erase{};
      erase.request_id = static_cast<uint32_t>(event.value);
      if (ioctl(fd_, UI_BEGIN_FF_ERASE, &erase) < 0) return;
      effects_.Erase(static_cast<int>(erase.effect_id), news);
      erase.retval = 0;
      ioctl(fd_, UI_END_FF_ERASE, &erase);
    } else if (event.type == EV_FF) {
      effects_.Play(event.code, event.value, news);
    }
    if (news.changed) ReportRumble(pad_, news.strong, news.weak, news.ms);
  }

  int fd_;
  int wake_;  // an eventfd: written once to end the answering thread
  int32_t pad_;
  std::mutex mutex_;
  GamepadPosition position_;  // what the kernel holds: all zero at creation
  RumbleEffects effects_;     // the answering thread's own
  std::thread answerer_;
};

}  // namespace

std::unique_ptr<HidDevice> OpenUinputGamepad(const std::string& uinputPath, int32_t pad) {
  // Read and write: the force-feedback requests come in on the same descriptor.
  const int fd = OpenUinputNode(uinputPath, O_RDWR);
  if (fd < 0) return nullptr;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || !SetUpGamepad(fd, pad)) {
    const int error = errno;
    if (wake >= 0) close(wake);
    UinputIoctl(fd, UI_DEV_DESTROY, 0);
    close(fd);
    LibLog(LOG_DBUG, "uinput: creating the gamepad on %s failed (%s)", uinputPath.c_str(), std::strerror(error));
    return nullptr;
  }
  const std::string node = UinputDeviceNode(fd);
  std::unique_ptr<UinputGamepad> device;
  try {
    device = std::make_unique<UinputGamepad>(fd, wake, pad);
    device->StartAnswering();
  } catch (...) {
    // Without its answering thread the pad must not exist: a game's request
    // would wait for nobody.
    if (device == nullptr) {
      UinputIoctl(fd, UI_DEV_DESTROY, 0);
      close(fd);
      close(wake);
    }
    LibLog(LOG_DBUG, "uinput: the gamepad's thread cannot start; no gamepad");
    return nullptr;
  }
  LibLog(LOG_DBUG, "uinput gamepad \"%s\" (usb %04x:%04x) created: %s", UinputPadName(kUinputGamepadName, pad).c_str(),
         kGamepadVendorId, kGamepadProductId, node.c_str());
  return device;
}

}  // namespace vexlo
