// The changing screen of the browser benchmark, and the time of each change:
// a desktop-like picture (XScene) with a block that moves and changes colour
// every few milliseconds, each change drawn, synced with the X server and
// stamped. Driven over stdin/stdout by bench/browser/live_input_bench.mjs:
//
//   "run MS" -> changes every MS ms until "stop"; "stop" -> "stopped"
//   out: "clock REALTIME_US MONOTONIC_US" once at start, so the driver can
//        put the server's monotonic stamps on the browser's wall clock;
//        "changes T1 T2 ..." now and then: each change's time (REALTIME us,
//        taken once the X server has it);
//        "key T" and "motion T": the X server's raw key press and pointer
//        motion events (XInput2, whichever device made them), stamped on
//        arrival (REALTIME us): the input benchmark's witness
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x_scene.h"

namespace {

long long now_us(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int main() {
  XScene scene;  // the picture under the changes
  if (!scene.ok()) {
    std::fprintf(stderr, "x_change_clock: no 24-bit TrueColor display\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  // Above the scene's window: an override-redirect window of our own.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const int w = scene.width() / 4, h = scene.height() / 4;
  Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(d, window);
  GC gc = XCreateGC(d, window, 0, nullptr);
  XSync(d, False);
  std::printf("clock %lld %lld\n", now_us(CLOCK_REALTIME), now_us(CLOCK_MONOTONIC));
  std::fflush(stdout);

  std::atomic<int> period_ms{0};
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<long long> stamps;
  std::thread painter([&] {
    unsigned n = 0;
    int x = 0, y = 0, dx = 7, dy = 5;
    auto next = std::chrono::steady_clock::now();
    while (!quit.load()) {
      const int period = period_ms.load();
      if (period <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        next = std::chrono::steady_clock::now();
        continue;
      }
      // A new place and colour each time: every grab differs from the last.
      ++n;
      x += dx, y += dy;
      if (x < 0 || x + w > scene.width()) dx = -dx, x += 2 * dx;
      if (y < 0 || y + h > scene.height()) dy = -dy, y += 2 * dy;
      XMoveWindow(d, window, x, y);
      XSetForeground(d, gc, (n * 2654435761u) & 0xFFFFFF);
      XFillRectangle(d, window, gc, 0, 0, unsigned(w), unsigned(h));
      XSync(d, False);
      const long long t = now_us(CLOCK_REALTIME);
      {
        std::lock_guard<std::mutex> g(lock);
        stamps.push_back(t);
      }
      next += std::chrono::milliseconds(period);
      std::this_thread::sleep_until(next);
    }
  });
  std::thread reporter([&] {
    while (!quit.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<long long> batch;
      {
        std::lock_guard<std::mutex> g(lock);
        batch.swap(stamps);
      }
      if (batch.empty()) continue;
      std::string line = "changes";
      for (long long t : batch) line += " " + std::to_string(t);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  });
  // The witness: raw events of every device, on a connection of its own.
  Display* witness = XOpenDisplay(nullptr);
  int xi_opcode = 0, first_event = 0, first_error = 0;
  if (!witness || !XQueryExtension(witness, "XInputExtension", &xi_opcode, &first_event, &first_error)) {
    std::fprintf(stderr, "x_change_clock: no XInput2\n");
    return 1;
  }
  int major = 2, minor = 0;
  XIQueryVersion(witness, &major, &minor);
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllDevices, sizeof mask_bits, mask_bits};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawMotion);
  XISelectEvents(witness, DefaultRootWindow(witness), &mask, 1);
  XSync(witness, False);
  std::thread listener([&] {
    while (!quit.load()) {
      pollfd fd{ConnectionNumber(witness), POLLIN, 0};
      if (!XPending(witness) && poll(&fd, 1, 100) <= 0) continue;
      while (XPending(witness)) {
        XEvent event;
        XNextEvent(witness, &event);
        const long long t = now_us(CLOCK_REALTIME);
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != xi_opcode) continue;
        const char* kind = event.xcookie.evtype == XI_RawKeyPress ? "key" : event.xcookie.evtype == XI_RawMotion ? "motion" : nullptr;
        if (kind) {
          std::printf("%s %lld\n", kind, t);
          std::fflush(stdout);
        }
      }
    }
  });
  std::printf("witness\n");
  std::fflush(stdout);

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command.rfind("run ", 0) == 0) {
      period_ms.store(std::stoi(command.substr(4)));
    } else if (command == "stop") {
      period_ms.store(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reporter's last batch
      std::printf("stopped\n");
      std::fflush(stdout);
    }
  }
  quit.store(true);
  painter.join();
  reporter.join();
  listener.join();
  XCloseDisplay(witness);
  XCloseDisplay(d);
  return 0;
}
