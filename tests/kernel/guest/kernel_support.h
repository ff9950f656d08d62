// Helpers of the tests that run inside the booted kernel: finding input
// devices through sysfs, reading evdev frames with time limits, and a
// working folder per test (the library's log lands in the current folder).
#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kernel_test {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A process the test started: stopped with SIGTERM and waited for when it
// goes, so no test leaves one behind.
class Child {
 public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Start(pid_t pid) {
    Stop();
    pid_ = pid;
  }
  bool running() const { return pid_ > 0; }
  // SIGTERM, then the exit status (or -1).
  int Stop();

 private:
  pid_t pid_;
};

// Polls `done` every few milliseconds until it holds or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, int ms);

std::string ReadText(const std::string& path);

// "/dev/input/eventN" of the input device named `name`, or "" when none.
std::string EventNodeNamed(const std::string& name);
// Waits up to `ms` for such a device.
std::string WaitForEventNode(const std::string& name, int ms = 5000);
// "/dev/input/jsN" that joydev made for the same device as `eventNode`.
std::string JoystickNodeOf(const std::string& eventNode);

// One event as a test compares it.
struct Event {
  uint16_t type;
  uint16_t code;
  int32_t value;
  bool operator==(const Event& o) const { return type == o.type && code == o.code && value == o.value; }
};
std::string ToText(const std::vector<Event>& events);

// Reads the events up to and including the next SYN_REPORT; false when none
// completes within `ms`. MSC events, and the REP events that report a
// changed repeat rate, are left out.
bool ReadFrame(int fd, std::vector<Event>* frame, int ms = 5000);
// True when nothing arrives on `fd` within `ms`.
bool Silent(int fd, int ms = 200);

// A fresh folder under /tmp as the current directory.
std::string EnterFreshFolder(const std::string& name);

}  // namespace kernel_test
