// The real tavix-server as a child process for the soak tests: a private
// folder holding copies of the program and libvexlo.so (the program loads the
// library from beside itself) that is also its working folder (qzvlog.log and
// 654321.jpg land there), a private single-instance name and discovery port,
// short frame time limits, and no X display. Its standard output (the log
// lines and the diagnostic lines) goes to a file in that folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace soak {

struct ServerOptions {
  int header_timeout_ms = 400;
  int body_timeout_ms = 400;
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // Starts the server and waits until it serves all three channels (its
  // ports are known and a discovery query is answered) and its threads have
  // settled.
  testing::AssertionResult start(const ServerOptions& options = {});
  // SIGTERM, then SIGKILL when it does not end within 5 s; removes the folder.
  // Success when the server ended by itself with status 0 (its ordered
  // shutdown); otherwise the failure carries the end of its output.
  testing::AssertionResult stop();
  // Still running (not ended, not a zombie).
  bool alive();

  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return folder_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }
  uint16_t discovery_port() const { return discovery_port_; }

  // From /proc: threads, open descriptors, resident memory in KiB.
  int threads() const;
  int descriptors() const;
  long resident_kib() const;
  // Datagrams the kernel dropped on the server's UDP socket bound to `port`.
  uint64_t udp_drops(uint16_t port) const;

  // Everything the server wrote to its standard output and error so far.
  std::string output() const;
  std::string file(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  int exit_status_ = 0;
  std::filesystem::path folder_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  uint16_t discovery_port_ = 0;
};

// Polls `done` every millisecond until it holds or `ms` passed.
template <typename Done>
bool wait_until(Done done, int ms) {
  for (int waited = 0;; ++waited) {
    if (done()) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Occurrences of `piece` in `text`.
size_t count_of(const std::string& text, const std::string& piece);

}  // namespace soak
