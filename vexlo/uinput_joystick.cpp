// Each report becomes the evdev events of what changed since the last one;
// an equal report sends nothing. No EV_REP (repeats are the program's own)
// and no EV_FF: a force-feedback device must answer every upload and erase
// request, or a game closing its handle blocks for up to 30 s.
#include "uinput_joystick.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "joystick_events.h"
#include "lib_log.h"

namespace vexlo {
namespace {

static_assert(kMaxJoystickEvents <= kMaxUinputEvents, "one report's events go in one write");

// What a user whose account may not open the node can do about it. The
// group "input" is no answer: whoever opens the node can type into every
// session, so it goes to the user at the desktop, or to a group made for it.
constexpr char kAccessAdvice[] =
    "to allow it, install the udev rule packaging/linux/70-tavix-uinput.rules for the user at the desktop "
    "(sudo install -m 644 packaging/linux/70-tavix-uinput.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload-rules && sudo udevadm trigger --sysname-match=uinput); "
    "outside a desktop session, give the node to a group of its own in a rule of yours "
    "(KERNEL==\"uinput\", SUBSYSTEM==\"misc\", GROUP=\"tavix\", MODE=\"0660\") and add the user to it "
    "(sudo usermod -aG tavix $USER, then log in again); README.md, \"Access to /dev/uinput\", has the steps";

bool Ioctl(int fd, unsigned long request, unsigned long argument) { return UinputIoctl(fd, request, argument); }

bool SetUpJoystick(int fd, int32_t pad) {
  if (!Ioctl(fd, UI_SET_EVBIT, EV_KEY) || !Ioctl(fd, UI_SET_EVBIT, EV_ABS)) return false;
  for (uint16_t code : kJoystickButtonCodes) {
    if (!Ioctl(fd, UI_SET_KEYBIT, code)) return false;
  }
  auto absSetup = [fd](uint16_t code, int32_t minimum, int32_t maximum) {
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = minimum;
    abs.absinfo.maximum = maximum;
    return Ioctl(fd, UI_SET_ABSBIT, code) && ioctl(fd, UI_ABS_SETUP, &abs) >= 0;
  };
  for (uint16_t code : kJoystickAxisCodes) {
    if (!absSetup(code, kJoystickAxisMin, kJoystickAxisMax)) return false;
  }
  if (!absSetup(ABS_HAT0X, -1, 1) || !absSetup(ABS_HAT0Y, -1, 1)) return false;
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = kJoystickVendorId;
  setup.id.product = kJoystickProductId;
  setup.id.version = 1;
  std::snprintf(setup.name, sizeof setup.name, "%s", UinputPadName(kUinputJoystickName, pad).c_str());
  return ioctl(fd, UI_DEV_SETUP, &setup) >= 0 && Ioctl(fd, UI_DEV_CREATE, 0);
}

}  // namespace

bool UinputIoctl(int fd, unsigned long request, unsigned long argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result >= 0;
}

bool WriteUinputEvents(int fd, const JoystickEvent* events, size_t count, uint32_t& error) {
  input_event raw[kMaxUinputEvents];
  if (count > kMaxUinputEvents) {
    error = EINVAL;
    return false;
  }
  std::memset(raw, 0, sizeof raw);  // the kernel stamps the time
  for (size_t k = 0; k < count; ++k) {
    raw[k].type = events[k].type;
    raw[k].code = events[k].code;
    raw[k].value = events[k].value;
  }
  const size_t bytes = count * sizeof(input_event);
  ssize_t done;
  do {
    done = write(fd, raw, bytes);
  } while (done < 0 && errno == EINTR);
  if (done != static_cast<ssize_t>(bytes)) {
    error = done < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
    return false;
  }
  return true;
}

std::string UinputPadName(const char* base, int32_t pad) {
  return pad <= 1 ? std::string(base) : std::string(base) + " " + std::to_string(pad);
}

std::string UinputDeviceNode(int fd) {
  char sysname[64] = {};
  if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0) return "?";
  const std::string folder = std::string("/sys/devices/virtual/input/") + sysname;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir.get())) {
      if (std::strncmp(entry->d_name, "event", 5) == 0) return std::string("/dev/input/") + entry->d_name;
    }
  }
  return sysname;
}

int OpenUinputNode(const std::string& uinputPath, int flags) {
  const int fd = open(uinputPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == ENOENT) {
    LibLog(LOG_DBUG, "uinput: %s not present, no virtual joystick", uinputPath.c_str());
  } else if (error == EACCES || error == EPERM) {
    LibLog(LOG_DBUG, "uinput: cannot open %s (%s), no virtual joystick; %s", uinputPath.c_str(),
           std::strerror(error), kAccessAdvice);
    std::fprintf(stderr, "vexlo: cannot open %s (%s), so there is no virtual joystick; %s\n", uinputPath.c_str(),
                 std::strerror(error), kAccessAdvice);
  } else {
    LibLog(LOG_DBUG, "uinput: cannot open %s (%s), no virtual joystick", uinputPath.c_str(), std::strerror(error));
    std::fprintf(stderr, "vexlo: cannot open %s (%s), so there is no virtual joystick\n", uinputPath.c_str(),
                 std::strerror(error));
  }
  errno = error;
  return -1;
}

namespace {

class UinputJoystick : public HidDevice {
 public:
  explicit UinputJoystick(int fd) : fd_(fd) {}
  ~UinputJoystick() override {
    Ioctl(fd_, UI_DEV_DESTROY, 0);
    close(fd_);
  }

  HidCapsResult GetCaps(HidCaps& caps) override {
    caps = HidCaps{1, 4, 8, 8, 8};
    return HidCapsResult::Ok;
  }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    // Comparing and writing is one step, so the device sees the reports in
    // the order their differences were taken.
    std::lock_guard<std::mutex> lock(mutex_);
    const JoystickPosition next = PositionOfReport(report);
    JoystickEvent events[kMaxJoystickEvents];
    const size_t count = JoystickEventsBetween(position_, next, events);
    if (count == 0) return true;
    if (!WriteUinputEvents(fd_, events, count, error)) return false;
    position_ = next;
    return true;
  }

 private:
  int fd_;
  std::mutex mutex_;
  JoystickPosition position_;  // what the kernel holds: all zero at creation
};

}  // namespace

std::unique_ptr<HidDevice> OpenUinputJoystick(const std::string& uinputPath, int32_t pad) {
  const int fd = OpenUinputNode(uinputPath, O_WRONLY);
  if (fd < 0) return nullptr;
  if (!SetUpJoystick(fd, pad)) {
    const int error = errno;
    close(fd);
    LibLog(LOG_DBUG, "uinput: creating the joystick on %s failed (%s)", uinputPath.c_str(), std::strerror(error));
    return nullptr;
  }
  std::unique_ptr<HidDevice> device;
  try {
    device = std::make_unique<UinputJoystick>(fd);
  } catch (...) {
    Ioctl(fd, UI_DEV_DESTROY, 0);
    close(fd);
    return nullptr;
  }
  LibLog(LOG_DBUG, "uinput joystick \"%s\" (usb %04x:%04x) created: %s", UinputPadName(kUinputJoystickName, pad).c_str(),
         kJoystickVendorId, kJoystickProductId, UinputDeviceNode(fd).c_str());
  return device;
}

}  // namespace vexlo
