// HID discovery over hidraw: the interfaces are /sys/class/hidraw/hidrawN,
// their capabilities come from the report descriptor, and reports go out
// with write() on /dev/hidrawN.
#include "hid_backend_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "hid_descriptor.h"
#include "pad_settings.h"
#include "uinput_gamepad.h"
#include "uinput_joystick.h"

namespace vexlo {
namespace {

// The largest descriptor the kernel hands out (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxDescriptorSize = 4096;

// Owns one descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice, and the second close could hit a file opened in between. A
// negative descriptor, from a failed open, is held but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes over an already opened hidraw node for writing; the capabilities come from a separate
// sysfs file whose path it keeps.
class HidrawDevice : public HidDevice {
 public:
  HidrawDevice(int fd, std::string descriptorPath) : fd_(fd), descriptorPath_(std::move(descriptorPath)) {}

  // Opens the descriptor file anew on each call. A file that can't be opened or read gives
  // NoPreparsedData, while bytes that ParseReportDescriptor rejects give CapsFailed.
  HidCapsResult GetCaps(HidCaps& caps) override {
    FileDescriptor file(open(descriptorPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return HidCapsResult::NoPreparsedData;
    std::vector<uint8_t> bytes(kMaxDescriptorSize);
    size_t filled = 0;
    // One read may return less than the whole descriptor, so reading goes on until end of file or
    // a full buffer; an interrupted read is simply repeated.
    while (filled < bytes.size()) {
      ssize_t got = read(file.get(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return HidCapsResult::NoPreparsedData;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    return ParseReportDescriptor(bytes.data(), filled, caps) ? HidCapsResult::Ok : HidCapsResult::CapsFailed;
  }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    ssize_t done;
    do {
      done = write(fd_.get(), report.data(), report.size());
    } while (done < 0 && errno == EINTR);
    if (done == static_cast<ssize_t>(report.size())) return true;
    // A short write sets no errno, so it is reported as EIO.
    error = done < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
    return false;
  }

 private:
  FileDescriptor fd_;
  std::string descriptorPath_;
};

// Works on a list of names fixed when the set was made, so an index keeps its meaning even if
// devices come or go meanwhile. A node that has vanished shows up as an error from OpenFetched.
class HidrawInterfaceSet : public HidInterfaceSet {
 public:
  HidrawInterfaceSet(std::vector<std::string> names, const std::string& classDir, const std::string& devDir)
      : names_(std::move(names)), classDir_(classDir), devDir_(devDir) {}

  HidFetchResult Fetch(uint32_t index, std::string& path) override {
    if (index >= names_.size()) return HidFetchResult::End;
    // OpenFetched relies on this index; a Fetch that returns End leaves the earlier one in place.
    fetched_ = index;
    path = devDir_ + "/" + names_[index];
    return HidFetchResult::Found;
  }

  // Opens for reading and writing, so a user without write permission on the node gets EACCES
  // here. The new HidrawDevice owns the descriptor.
  std::unique_ptr<HidDevice> OpenFetched(uint32_t& error) override {
    if (fetched_ >= names_.size()) {
      error = EINVAL;
      return nullptr;
    }
    const std::string& name = names_[fetched_];
    int fd = open((devDir_ + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      error = static_cast<uint32_t>(errno);
      return nullptr;
    }
    return std::make_unique<HidrawDevice>(fd, classDir_ + "/" + name + "/device/report_descriptor");
  }

 private:
  std::vector<std::string> names_;
  std::string classDir_;
  std::string devDir_;
  // The largest size_t, so OpenFetched before a successful Fetch fails its range test and reports
  // EINVAL.
  size_t fetched_ = static_cast<size_t>(-1);
};

// "hidraw" followed by digits only; the number orders the interfaces.
bool HidrawNumber(const char* name, unsigned long& number) {
  static const char kPrefix[] = "hidraw";
  // Stops at the first difference, the terminator included, so a name shorter than the prefix is
  // not read past its end.
  for (size_t k = 0; k + 1 < sizeof kPrefix; ++k) {
    if (name[k] != kPrefix[k]) return false;
  }
  const char* digits = name + sizeof kPrefix - 1;
  if (*digits == '\0') return false;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  number = std::strtoul(digits, nullptr, 10);
  return true;
}

// Holds only paths; each interface set and device made from it stands on its own.
class HidrawBackend : public HidBackend {
 public:
  HidrawBackend(std::string classDir, std::string devDir, std::string uinputPath)
      : classDir_(std::move(classDir)), devDir_(std::move(devDir)), uinputPath_(std::move(uinputPath)) {}

  std::unique_ptr<HidDevice> OpenFallbackDevice() override { return OpenUinputPad(1); }
  std::unique_ptr<HidDevice> OpenExtraPad(int32_t pad) override { return OpenUinputPad(pad); }

  std::unique_ptr<HidInterfaceSet> OpenInterfaceSet(uint32_t& error) override {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(classDir_.c_str()), closedir);
    if (dir == nullptr) {
      // Without the hidraw class there are simply no HID interfaces.
      if (errno != ENOENT) {
        // errno still comes from opendir here. ENOENT instead falls through to an empty set, so
        // the caller sees no interfaces rather than an error.
        error = static_cast<uint32_t>(errno);
        return nullptr;
      }
    } else {
      while (dirent* entry = readdir(dir.get())) {
        unsigned long number = 0;
        if (HidrawNumber(entry->d_name, number)) found.emplace_back(number, entry->d_name);
      }
    }
    // Sorts by number, not by text: hidraw2 comes before hidraw10, although as strings they would
    // be the other way round. readdir itself promises no order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& item : found) names.push_back(std::move(item.second));
    return std::make_unique<HidrawInterfaceSet>(std::move(names), classDir_, devDir_);
  }

 private:
  // Shared by the fallback, which is pad 1, and the extra pads. An empty path turns uinput pads
  // off; the chosen kind is looked up at each call, so a change affects only pads opened later.
  std::unique_ptr<HidDevice> OpenUinputPad(int32_t pad) {
    if (uinputPath_.empty()) return nullptr;
    if (ChosenPadKind() == VEXON_PAD_JOYSTICK) return OpenUinputJoystick(uinputPath_, pad);
    return OpenUinputGamepad(uinputPath_, pad);
  }

  std::string classDir_;
  std::string devDir_;
  std::string uinputPath_;
};

}  // namespace

std::shared_ptr<HidBackend> CreateHidrawBackend(std::string classDir, std::string devDir, std::string uinputPath) {
  return std::make_shared<HidrawBackend>(std::move(classDir), std::move(devDir), std::move(uinputPath));
}

std::shared_ptr<HidBackend> CreatePlatformHidBackend() {
  return CreateHidrawBackend("/sys/class/hidraw", "/dev", "/dev/uinput");
}

}  // namespace vexlo
