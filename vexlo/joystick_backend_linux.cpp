// The probe's input system on Linux: evdev. Controllers are the eventN nodes
// that report absolute axes and force feedback; the product GUID's Data1 is
// built as DirectInput builds it, product id << 16 | vendor id.
#include "joystick_backend_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace vexlo {

// Maps a device value linearly onto lower..upper, clamping it to the device's range first. With
// 0..255 onto -1000..1000, 128 gives -1000 + 128 * 2000 / 255 = 3. An empty or reversed device
// range gives `lower`, which also avoids dividing by zero. The arithmetic is 64-bit because the
// product of two wide ranges does not fit in 32.
int32_t ScaleAxis(int32_t value, int32_t deviceMin, int32_t deviceMax, int32_t lower, int32_t upper) {
  if (deviceMax <= deviceMin) return lower;
  int64_t v = std::min<int64_t>(std::max<int64_t>(value, deviceMin), deviceMax);
  return static_cast<int32_t>(lower + (v - deviceMin) * (static_cast<int64_t>(upper) - lower) /
                                          (static_cast<int64_t>(deviceMax) - deviceMin));
}

namespace {

constexpr size_t kBitsPerLong = sizeof(unsigned long) * 8;

// The kernel fills these bit sets as arrays of unsigned long, so the word size decides where a bit
// lies.
bool TestBit(const unsigned long* bits, unsigned bit) { return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1; }

// "event" followed by digits only.
bool EventNumber(const char* name, unsigned long& number) {
  if (std::strncmp(name, "event", 5) != 0 || name[5] == '\0') return false;
  for (const char* c = name + 5; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  number = std::strtoul(name + 5, nullptr, 10);
  return true;
}

// Packs the event number into the id, low byte first, after a marker: event259 becomes 'E', 3, 1,
// 0, 0. The marker keeps event0 from being all zero, which stands for no device.
JoystickInstanceId EncodeInstance(unsigned long number) {
  JoystickInstanceId id{};
  id[0] = 'E';
  for (int k = 0; k < 4; ++k) id[1 + k] = static_cast<uint8_t>(number >> (8 * k));
  return id;
}

// Undoes EncodeInstance, and refuses an id without the marker.
bool DecodeInstance(const JoystickInstanceId& id, unsigned long& number) {
  if (id[0] != 'E') return false;
  number = 0;
  for (int k = 0; k < 4; ++k) number |= static_cast<unsigned long>(id[1 + k]) << (8 * k);
  return true;
}

// Enumeration opens each node only briefly and hands out ids; CreateDevice turns an id back into a
// node and keeps it open in `fd_`. Acquire, EnumObjects, SetAxisRange and GetState all query that
// descriptor, so they need a successful CreateDevice first.
class EvdevSession : public JoystickSession {
 public:
  explicit EvdevSession(std::string inputDir) : inputDir_(std::move(inputDir)) {}
  ~EvdevSession() override { ReleaseDevice(); }

  bool CreateInput() override { return true; }

  bool EnumForceFeedbackControllers(DeviceEnumCallback callback, void* context) override {
    std::vector<unsigned long> numbers;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inputDir_.c_str()), closedir);
    if (dir == nullptr) return errno == ENOENT;  // no input devices at all
    while (dirent* entry = readdir(dir.get())) {
      unsigned long number = 0;
      if (EventNumber(entry->d_name, number)) numbers.push_back(number);
    }
    // Directory order is arbitrary; sorting by number puts event2 before event10 and gives the
    // callback a steady order.
    std::sort(numbers.begin(), numbers.end());
    for (unsigned long number : numbers) {
      int fd = open(NodePath(number).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      // A node that can't be opened, for lack of permission for instance, is skipped without
      // failing the enumeration.
      if (fd < 0) continue;
      input_id id{};
      unsigned long types[EV_MAX / kBitsPerLong + 1] = {};
      // EVIOCGBIT returns the number of bytes copied, so success is any value from 0 up, whereas
      // EVIOCGID returns exactly 0.
      bool controller = ioctl(fd, EVIOCGID, &id) == 0 && ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 &&
                        TestBit(types, EV_FF) && TestBit(types, EV_ABS);
      close(fd);
      if (!controller) continue;
      JoystickIdentity identity{};
      identity.productData1 = static_cast<uint32_t>(id.product) << 16 | id.vendor;
      identity.instance = EncodeInstance(number);
      // A callback that stops early is not a failure, so the result is still true.
      if (!callback(identity, context)) break;
    }
    return true;
  }

  // The session holds one device at a time: call ReleaseDevice before creating another, because
  // `fd_` is overwritten.
  bool CreateDevice(const JoystickInstanceId& instance) override {
    unsigned long number = 0;
    if (!DecodeInstance(instance, number)) return false;
    fd_ = open(NodePath(number).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd_ >= 0;
  }

  // Axis values are read straight from the device; there is no format to set.
  bool SetJoystickDataFormat() override { return true; }

  // Takes no exclusive hold of the device; a harmless version query shows whether it still
  // answers. ENODEV means it has been unplugged and is reported as InputLost.
  AcquireResult Acquire() override {
    int version = 0;
    if (ioctl(fd_, EVIOCGVERSION, &version) == 0) return AcquireResult::Ok;
    return errno == ENODEV ? AcquireResult::InputLost : AcquireResult::Failed;
  }

  // Reports each absolute axis with its ABS_ code as typeId, the value SetAxisRange expects back.
  bool EnumObjects(ObjectEnumCallback callback, void* context) override {
    unsigned long axes[ABS_MAX / kBitsPerLong + 1] = {};
    if (ioctl(fd_, EVIOCGBIT(EV_ABS, sizeof axes), axes) < 0) return false;
    for (unsigned code = 0; code <= ABS_MAX; ++code) {
      if (!TestBit(axes, code)) continue;
      if (!callback(JoystickObject{kObjectAbsoluteAxis, code}, context)) break;
    }
    return true;
  }

  // Changes nothing in the device: the range is only remembered, and GetState applies it to each
  // reading. Asking for the axis first makes the call fail for one the device lacks.
  bool SetAxisRange(uint32_t typeId, int32_t lower, int32_t upper) override {
    input_absinfo info{};
    if (typeId > ABS_MAX || ioctl(fd_, EVIOCGABS(typeId), &info) < 0) return false;
    ranges_[typeId] = {lower, upper};
    return true;
  }

  bool Poll() override { return Acquire() == AcquireResult::Ok; }

  // Asks the kernel for each axis's current value instead of reading the event queue, so no events
  // need to be drained. Only the six axes are filled in; the other members stay zero.
  bool GetState(JoystickState& state) override {
    static const unsigned kAxes[6] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
    JoystickState read{};
    int32_t* targets[6] = {&read.lX, &read.lY, &read.lZ, &read.lRx, &read.lRy, &read.lRz};
    for (int k = 0; k < 6; ++k) {
      input_absinfo info{};
      if (ioctl(fd_, EVIOCGABS(kAxes[k]), &info) < 0) {
        if (errno == ENODEV) return false;
        continue;  // the device has no such axis
      }
      // An axis without a range set by SetAxisRange keeps the device's own value.
      auto range = ranges_.find(kAxes[k]);
      *targets[k] = range == ranges_.end()
                        ? info.value
                        : ScaleAxis(info.value, info.minimum, info.maximum, range->second.first, range->second.second);
    }
    // Copied at the end, so a device lost midway leaves the caller's state unchanged.
    state = read;
    return true;
  }

  void ReleaseDevice() override {
    if (fd_ >= 0) close(fd_);
    // Makes a repeated call harmless, as when the destructor runs after an explicit release. The
    // ranges go as well, so that the next device does not inherit them.
    fd_ = -1;
    ranges_.clear();
  }

  void ReleaseInput() override {}

 private:
  std::string NodePath(unsigned long number) const { return inputDir_ + "/event" + std::to_string(number); }

  std::string inputDir_;
  int fd_ = -1;
  // Keyed by ABS_ code; each pair holds lower, then upper.
  std::map<uint32_t, std::pair<int32_t, int32_t>> ranges_;
};

// Keeps only the folder, so every session starts with no device and no ranges.
class EvdevBackend : public JoystickBackend {
 public:
  explicit EvdevBackend(std::string inputDir) : inputDir_(std::move(inputDir)) {}
  std::unique_ptr<JoystickSession> NewSession() override { return std::make_unique<EvdevSession>(inputDir_); }

 private:
  std::string inputDir_;
};

}  // namespace

std::shared_ptr<JoystickBackend> CreateEvdevJoystickBackend(std::string inputDir) {
  return std::make_shared<EvdevBackend>(std::move(inputDir));
}

std::shared_ptr<JoystickBackend> CreatePlatformJoystickBackend() { return CreateEvdevJoystickBackend("/dev/input"); }

}  // namespace vexlo
