// The hidraw path against a real kernel: a uhid device with the virtual
// joystick's ids and report lengths is what Vexlo's discovery finds, and every
// report the library writes arrives at uhid as UHID_OUTPUT, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_fields.h"
#include "kernel_support.h"
#include "vexlo_api.h"

using namespace kernel_test;

namespace {

// Generic Desktop / Joystick; 7 bytes of input, output and feature each, no
// report id, so Windows would count 8/8/8. The fields are vendor-defined, so
// hid-generic makes no input device of them.
const uint8_t kDescriptor[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x04,        // Usage (Joystick)
    0xA1, 0x01,        // Collection (Application)
    0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x07,        //   Report Count (7)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x02,        //   Usage (2)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (3)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// A HID device in user space, keeping every output report it receives.
class UhidJoystick {
 public:
  UhidJoystick() : fd_(open("/dev/uhid", O_RDWR | O_CLOEXEC)) {
    if (!fd_.ok()) return;
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "uhid test joystick");
    ev.u.create2.rd_size = sizeof kDescriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = 0x0079;
    ev.u.create2.product = 0x000A;
    std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
    created_ = write(fd_.get(), &ev, sizeof ev) == sizeof ev;
    if (created_) reader_ = std::thread([this] { Read(); });
  }
  ~UhidJoystick() {
    if (created_) {
      uhid_event ev{};
      ev.type = UHID_DESTROY;
      (void)!write(fd_.get(), &ev, sizeof ev);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool created() const { return created_; }

  // The next output report not taken yet; false after `ms` without one.
  bool NextOutput(std::vector<uint8_t>* bytes, int ms = 2000) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return taken_ < outputs_.size(); })) return false;
    *bytes = outputs_[taken_++];
    return true;
  }
  size_t OutputCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_.size();
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uhid_event ev{};
      if (read(fd_.get(), &ev, sizeof ev) <= 0) continue;
      if (ev.type != UHID_OUTPUT || ev.u.output.rtype != UHID_OUTPUT_REPORT) continue;
      const uint8_t* data = ev.u.output.data;  // a packed field: no reference to it
      const size_t size = ev.u.output.size;
      std::lock_guard<std::mutex> lock(mutex_);
      outputs_.emplace_back(data, data + size);
      ready_.notify_all();
    }
  }

  Fd fd_;
  bool created_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::vector<uint8_t>> outputs_;
  size_t taken_ = 0;
};

// "/dev/hidrawN" of the device with the virtual joystick's ids, or "".
std::string HidrawNode() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/sys/class/hidraw"), closedir);
  if (!dir) return "";
  while (dirent* entry = readdir(dir.get())) {
    if (std::strncmp(entry->d_name, "hidraw", 6) != 0) continue;
    const std::string uevent = ReadText(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
    if (uevent.find("HID_ID=0003:00000079:0000000A") != std::string::npos) return std::string("/dev/") + entry->d_name;
  }
  return "";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, text.empty() ? "%02x" : " %02x", v);
    text += b;
  }
  return text;
}

TEST(HidrawPath, DiscoveryFindsTheUhidJoystickAndEachReportArrivesAsUhidOutput) {
  EnterFreshFolder("hidraw_path");
  UhidJoystick device;
  ASSERT_TRUE(device.created());
  // The hidraw node comes a few milliseconds after UHID_CREATE2.
  std::string node;
  ASSERT_TRUE(WaitFor(
      [&] {
        node = HidrawNode();
        return !node.empty() && access(node.c_str(), F_OK) == 0;
      },
      3000));

  ASSERT_EQ(Vexon_Start(), 0);
  const std::string log = ReadText("qzvlog.log");
  EXPECT_NE(log.find("Device Path:" + node), std::string::npos) << log;
  EXPECT_NE(log.find("Found a Kessa quillet Joystick device.."), std::string::npos) << log;
  EXPECT_EQ(log.find("Failure: Could not find our HID device"), std::string::npos) << log;
  EXPECT_EQ(log.find("uinput"), std::string::npos) << log;  // no fallback
  // Whatever personality was chosen (the gamepad, by default), the driver's
  // joystick is the pad.
  EXPECT_TRUE(EventNodeNamed("Vexlo Virtual Joystick").empty());
  EXPECT_TRUE(EventNodeNamed("Tavix Virtual Gamepad").empty());
  EXPECT_EQ(Vexon_PadKind(1), VEXON_PAD_JOYSTICK);

  struct Case {
    int32_t field, value;
    const char* report;
  };
  const Case cases[] = {
      {vexlo::JOY_HAT, 4, "00 00 00 00 00 05 04 00"},  {vexlo::JOY_X, 100, "00 00 64 00 00 05 04 00"},
      {vexlo::JOY_X, -128, "00 00 80 00 00 05 04 00"}, {vexlo::JOY_THROTTLE, 127, "00 7f 80 00 00 05 04 00"},
      {vexlo::JOY_Y, -1, "00 7f 80 ff 00 05 04 00"},   {vexlo::JOY_Z, 1, "00 7f 80 ff 01 05 04 00"},
      {vexlo::JOY_Zr, -128, "00 7f 80 ff 01 80 04 00"}, {vexlo::JOY_HAT, 15, "00 7f 80 ff 01 80 0f 00"},
      {vexlo::JOY_B_1, 1, "00 7f 80 ff 01 80 1f 00"},  {vexlo::JOY_B_4, 1, "00 7f 80 ff 01 80 9f 00"},
      {vexlo::JOY_B_5, 1, "00 7f 80 ff 01 80 9f 01"},  {vexlo::JOY_B_12, 1, "00 7f 80 ff 01 80 9f 81"},
      {vexlo::JOY_VIB, -1, "00 7f 80 ff 01 80 9f 81"}, {vexlo::JOY_B_1, 0, "00 7f 80 ff 01 80 8f 81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " value " + std::to_string(c.value));
    ASSERT_EQ(Vexon_PostBtnMSG(c.field, c.value), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device.NextOutput(&bytes));
    EXPECT_EQ(Hex(bytes), c.report);
  }
  // Equal reports still go out on this path: the device gets every write.
  ASSERT_EQ(Vexon_PostMulitBtnMSG(nullptr, 0), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(device.NextOutput(&bytes));
  EXPECT_EQ(Hex(bytes), "00 7f 80 ff 01 80 8f 81");
  Vexon_Exit();
  EXPECT_EQ(device.OutputCount(), std::size(cases) + 1);
}

}  // namespace
