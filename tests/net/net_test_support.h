// Shared fixtures of the network tests: recording log and link-state sinks,
// a service started on test ports with short limits, and polling waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service_context.h"

namespace nettest {

struct Recorder {
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<std::pair<int, std::string>> states;  // text "(null)" for null

  std::vector<std::string> log() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
  }
  std::vector<std::pair<int, std::string>> link() {
    std::lock_guard<std::mutex> g(lock);
    return states;
  }
  size_t count(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& l : lines) n += (l == line);
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    lines.clear();
    states.clear();
  }
};

// Installs the process-wide sinks into a recorder (for the whole test binary).
Recorder& recorder();

// Polls `done` until it holds or `ms` passed.
bool wait_until(const std::function<bool()>& done, int ms = 3000);

// A service on its own context: short time limits and a free discovery port.
// Contexts are never freed: detached service threads may still hold them.
ServiceContext* start_test_service(int headerMs = 300, int bodyMs = 300, uint16_t discoveryPort = 0);

// Stops the service and waits until its threads have said their last word
// (nothing new recorded for a while), so the next test starts quiet.
void stop_and_settle(ServiceContext* service);

// A frame: header (magic, length, sequence) followed by the body bytes as given.
std::vector<uint8_t> frame(const std::vector<uint8_t>& body, uint32_t sequence = 0,
                           uint32_t magic = 0xA1B2C3D4u, int64_t length = -1);

}  // namespace nettest
