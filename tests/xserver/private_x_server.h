// A private X server (Xvfb) on a free display number, started, ended and
// started again by a test, for what happens when the display goes away.
#pragma once

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// A private X server on a free display number from `first` on, started and
// ended by the test. Test programs that may run at once take ranges of their own.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string& geometry, int first = 140) {
    for (int n = first; n < first + 40 && pid_ <= 0; ++n) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
          access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
        continue;
      start(n, geometry);
    }
  }
  ~PrivateXServer() { stop(); }
  bool start(int number, const std::string& geometry) {
    number_ = number;
    name_ = ":" + std::to_string(number);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (Display* d = XOpenDisplay(name_.c_str())) {
        XCloseDisplay(d);
        // Another program's server under that number: ours has ended.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return false;
        }
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }
  int number() const { return number_; }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  int number_ = 0;
  std::string name_;
};

// Points DISPLAY at another display for the length of a scope.
class ScopedDisplayName {
 public:
  explicit ScopedDisplayName(const std::string& name) {
    const char* previous = std::getenv("DISPLAY");
    had_ = previous != nullptr;
    if (had_) kept_ = previous;
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~ScopedDisplayName() {
    if (had_)
      setenv("DISPLAY", kept_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  ScopedDisplayName(const ScopedDisplayName&) = delete;
  ScopedDisplayName& operator=(const ScopedDisplayName&) = delete;

 private:
  bool had_ = false;
  std::string kept_;
};

inline bool xvfb_installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }
