// Resident memory of the real tavix-server process: idle, with a phone
// connected, and while it takes a snapshot of the desktop. The server runs
// with a private instance name and discovery port in the current directory
// (its snapshot and library log land there) on the X display in DISPLAY;
// scripts/bench gives it a 1920x1080x24 Xvfb. Figures are the kernel's
// VmRSS (now) and VmHWM (peak so far) from /proc/PID/status.
//
//   memory_bench --server=PATH/tavix-server [--snapshots=3]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "phone_client.h"
#include "wire.h"

using namespace bench;

namespace {

struct Resident {
  double rss_mib = NAN, hwm_mib = NAN;
};

Resident read_status(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    auto value = [&line] { return std::strtod(line.c_str() + line.find(':') + 1, nullptr) / 1024.0; };
    if (line.rfind("VmRSS:", 0) == 0) r.rss_mib = value();
    if (line.rfind("VmHWM:", 0) == 0) r.hwm_mib = value();
  }
  return r;
}

pid_t start_server(const std::string& path, uint16_t discovery_port) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  const std::string instance = "tavix-bench-" + std::to_string(getppid());
  setenv("TAVIX_INSTANCE", instance.c_str(), 1);
  setenv("TAVIX_DISCOVERY_PORT", std::to_string(discovery_port).c_str(), 1);
  int log = open("tavix-server.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

void stop_server(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  std::string server;
  for (const std::string& a : options.args)
    if (a.rfind("--server=", 0) == 0) server = a.substr(9);
  const size_t snapshots = options.get("snapshots", options.quick ? 1 : 3);
  if (server.empty() || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "memory_bench: needs --server=PATH and an X display in DISPLAY\n");
    return 2;
  }
  const uint16_t discovery_port = static_cast<uint16_t>(40000 + (getpid() * 7) % 20000);
  const pid_t pid = start_server(server, discovery_port);

  // Up once it answers a discovery query on its private port.
  phone::DiscoverOptions discover;
  discover.address = phone::loopback_address();
  discover.ports = {discovery_port};
  discover.timeout_ms = 300;
  std::vector<phone::ServerInfo> found;
  for (int i = 0; i < 40 && found.empty(); ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    phone::discover(discover, &found);
  }
  if (found.empty()) {
    std::fprintf(stderr, "memory_bench: the server did not answer (see tavix-server.out)\n");
    stop_server(pid);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Resident idle = read_status(pid);

  phone::ControlConnection phone_connection;
  if (phone_connection.open(phone::loopback_address(), found[0].tcp_port) != phone::Status::Ok) {
    std::fprintf(stderr, "memory_bench: %s\n", phone_connection.error().c_str());
    stop_server(pid);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Resident connected = read_status(pid);

  // Snapshots while a sampler watches the resident size move.
  std::atomic<bool> sampling{true};
  std::atomic<double> highest_rss{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      double rss = read_status(pid).rss_mib;
      if (rss > highest_rss.load()) highest_rss.store(rss);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<double> snapshot_ms;
  uint32_t picture_size = 0;
  std::array<uint8_t, MAX_BODY_LENGTH> reply{};
  for (size_t i = 0; i < snapshots; ++i) {
    const auto start = Clock::now();
    if (phone_connection.request(phone::picture_request_body(PICTURE_SNAPSHOT, 0), &reply) != phone::Status::Ok)
      break;
    snapshot_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    picture_size = load_be32(reply.data() + 4);
  }
  sampling.store(false);
  sampler.join();
  const Resident after = read_status(pid);
  phone_connection.close();
  stop_server(pid);
  if (snapshot_ms.size() != snapshots || picture_size == 0) {
    std::fprintf(stderr, "memory_bench: the snapshot failed (size %u)\n", picture_size);
    return 1;
  }

  note("memory: tavix-server on the X display " + std::string(std::getenv("DISPLAY")) + ", " +
       std::to_string(snapshots) + " snapshots of " + std::to_string(picture_size / 1024) +
       " KiB; reference column: the idle figure");
  row("memory", "VmRSS idle", idle.rss_mib, NAN, "MiB", "", true);
  row("memory", "VmHWM idle (start-up peak)", idle.hwm_mib, NAN, "MiB", "", true);
  row("memory", "VmHWM phone connected", connected.hwm_mib, idle.hwm_mib, "MiB", "", true);
  row("memory", "VmHWM during snapshots", after.hwm_mib, idle.hwm_mib, "MiB", "", true);
  row("memory", "VmRSS after snapshots", after.rss_mib, idle.rss_mib, "MiB", "", true);
  row("snapshot (server)", "request to reply, whole desktop", median(snapshot_ms), NAN, "ms", "", true);
  std::fflush(nullptr);
  return 0;
}
