/*
 * Finds input devices by walking sysfs, reads their event streams against deadlines, and cleans up
 * the descriptors and processes a test holds. Device lookups go through Entries and ReadText, and
 * waiting for a device is WaitFor polling EventNodeNamed. ReadFrame keeps its own deadline, since
 * one frame can take several polls. Failures come back as values (an empty string, false or -1),
 * so the calling test decides what to assert.
 */
#include "kernel_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace kernel_test {

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Child::Stop() {
  // kill() with 0 or -1 would signal the test's own process group or nearly every process, so an
  // empty Child must return here.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  // A process that SIGTERM itself kills has no exit status and gives -1 too; only one that exited
  // by itself yields its code.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::vector<std::string> Entries(const std::string& folder, const char* prefix) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return names;
  while (dirent* entry = readdir(dir.get())) {
    if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0) names.push_back(entry->d_name);
  }
  return names;
}

}  // namespace

std::string EventNodeNamed(const std::string& name) {
  for (const std::string& event : Entries("/sys/class/input", "event")) {
    std::string text = ReadText("/sys/class/input/" + event + "/device/name");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == name) return "/dev/input/" + event;
  }
  return "";
}

std::string WaitForEventNode(const std::string& name, int ms) {
  std::string node;
  WaitFor(
      [&] {
        node = EventNodeNamed(name);
        // The sysfs entry can show up before the node in /dev, so both must be there before a test
        // opens it.
        return !node.empty() && access(node.c_str(), F_OK) == 0;
      },
      ms);
  return node;
}

std::string JoystickNodeOf(const std::string& eventNode) {
  const std::string event = eventNode.substr(eventNode.rfind('/') + 1);
  for (const std::string& js : Entries("/sys/class/input/" + event + "/device", "js")) return "/dev/input/" + js;
  return "";
}

std::string ToText(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events) {
    if (!text.empty()) text += ' ';
    text += std::to_string(e.type) + ':' + std::to_string(e.code) + '=' + std::to_string(e.value);
  }
  return text.empty() ? "(none)" : text;
}

bool ReadFrame(int fd, std::vector<Event>* frame, int ms) {
  frame->clear();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which ends the loop once
    // less than a whole millisecond is left.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    input_event ev{};
    const ssize_t got = read(fd, &ev, sizeof ev);
    if (got != static_cast<ssize_t>(sizeof ev)) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return false;
    }
    if (ev.type == EV_MSC || ev.type == EV_REP) continue;
    frame->push_back(Event{ev.type, ev.code, ev.value});
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) return true;
  }
}

bool Silent(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

std::string EnterFreshFolder(const std::string& name) {
  const std::string folder = "/tmp/" + name;
  mkdir(folder.c_str(), 0777);
  // The umask cuts mkdir's mode (0777 under 022 becomes 0755), and an existing folder keeps its
  // old one; the chmod lets a process that has dropped root write its log here.
  chmod(folder.c_str(), 0777);
  // An old log would satisfy searches for text the current run never wrote.
  unlink((folder + "/qzvlog.log").c_str());
  if (chdir(folder.c_str()) != 0) return "";
  return folder;
}

}  // namespace kernel_test
