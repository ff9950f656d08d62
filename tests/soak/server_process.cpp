/*
 * Runs the server in a folder of its own and learns its state from its output file and from /proc.
 * start() copies the files, spawns the child, reads the TCP and UDP ports from the log, works out
 * the discovery port and then lets the thread count settle, so the ports mean something only after
 * it succeeds. alive() reaps a child that has ended, keeps its status and sets pid_ to -1; stop()
 * builds on that and finally removes the folder, after which the output can no longer be read.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

#include "phone_client.h"
#include "phone_side.h"

extern char** environ;

namespace fs = std::filesystem;

namespace soak {

namespace {

std::atomic<int> g_instances{0};

int count_entries(const fs::path& dir) {
  std::error_code error;
  int n = 0;
  // The error_code forms keep a process that vanishes during the listing from throwing; the count
  // is then -1.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++n;
  return error ? -1 : n;
}

// A file that cannot be opened reads as an empty string, so callers can poll before it exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment of the test minus anything that would point the server at
// a display or at the product's own name and ports.
std::vector<std::string> child_environment(const std::string& instance, uint16_t discovery,
                                           const ServerOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Dropping inherited TAVIX_ entries also keeps those added below from being second copies, of
    // which getenv would find the first.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("TAVIX_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("TAVIX_INSTANCE=" + instance);
  env.push_back("TAVIX_DISCOVERY_PORT=" + std::to_string(discovery));
  env.push_back("TAVIX_HEADER_TIMEOUT_MS=" + std::to_string(options.header_timeout_ms));
  env.push_back("TAVIX_BODY_TIMEOUT_MS=" + std::to_string(options.body_timeout_ms));
  return env;
}

}  // namespace

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Matches do not overlap: "aa" occurs once in "aaa". The piece must not be empty, or the search
  // would never move on.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// The verdict is lost here, so a test that cares how the server ended calls stop() itself.
ServerProcess::~ServerProcess() { (void)stop(); }

testing::AssertionResult ServerProcess::start(const ServerOptions& options) {
  // The process id separates test programs running side by side, the counter separates servers
  // within one of them.
  const int instance_number = ++g_instances;
  const std::string instance = "tavix-soak-" + std::to_string(::getpid()) + "-" + std::to_string(instance_number);
  folder_ = fs::temp_directory_path() / instance;
  std::error_code error;
  // An earlier test program with the same process id may have left this folder behind.
  fs::remove_all(folder_, error);
  fs::create_directories(folder_);
  fs::copy_file(TAVIX_SERVER_PROGRAM, folder_ / "tavix-server", fs::copy_options::overwrite_existing, error);
  if (error) return testing::AssertionFailure() << "cannot copy " << TAVIX_SERVER_PROGRAM << ": " << error.message();
  fs::copy_file(TAVIX_VEXLO_LIBRARY, folder_ / "libvexlo.so", fs::copy_options::overwrite_existing, error);
  if (error) return testing::AssertionFailure() << "cannot copy " << TAVIX_VEXLO_LIBRARY << ": " << error.message();

  const uint16_t first_discovery = free_udp_port_block();
  if (first_discovery == 0) return testing::AssertionFailure() << "no free UDP ports for discovery";

  std::vector<std::string> env = child_environment(instance, first_discovery, options);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must stay unchanged until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = (folder_ / "tavix-server").string();
  std::string output_path = (folder_ / "output.txt").string();
  // Keys go to the test's X display, never through uinput to a real desktop.
  std::string keyboard_option = "--keyboard", keyboard_sink = "xtest";
  char* argv[] = {program.data(), keyboard_option.data(), keyboard_sink.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in order, so descriptor 2 becomes a copy of the opened file. Both streams
  // share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // After a failed spawn the value of pid_ is unspecified; -1 keeps stop() from signalling some
    // other process.
    pid_ = -1;
    return testing::AssertionFailure() << "cannot start the server: " << std::strerror(spawned);
  }

  // Both service ports appear in the log once the service runs.
  static const std::regex tcp_line(R"(TCP\((\d+)\))"), udp_line(R"(UDP\((\d+)\))");
  std::smatch tcp, udp;
  // The matches hold iterators into this string, so it lives outside the lambda and stays
  // unchanged until the ports are converted.
  std::string text;
  bool ports = wait_until(
      [&] {
        text = this->output();
        // Both patterns include the closing parenthesis, so a half-written port number does not
        // match yet.
        return std::regex_search(text, tcp, tcp_line) && std::regex_search(text, udp, udp_line);
      },
      5000);
  if (!ports || !alive()) return testing::AssertionFailure() << "the server did not start; its output:\n" << text;
  tcp_port_ = uint16_t(std::stoi(tcp[1]));
  udp_port_ = uint16_t(std::stoi(udp[1]));

  // Discovery takes the first of five ports that binds; each one that did
  // not is named on standard output.
  Fd probe = udp_socket();
  const auto query = phone::discovery_query("soak");
  bool answered = wait_until(
      [&] {
        size_t failed = count_of(this->output(), "fail to create udp socket with port:");
        if (failed >= 5) return false;
        // With first_discovery 40000 and two failure lines, the port is 40002. The lines are
        // counted again on each try because more may still appear.
        discovery_port_ = uint16_t(first_discovery + failed);
        udp_send(probe.get(), std::vector<uint8_t>(query.begin(), query.end()), discovery_port_);
        // The spare byte lets a datagram that is too long show up as a larger n instead of being
        // cut to the expected size.
        uint8_t answer[DISCOVERY_PACKET_SIZE + 1];
        phone::ServerInfo info;
        int n = udp_receive(probe.get(), answer, sizeof answer, 100);
        return n > 0 && phone::parse_discovery_answer(answer, size_t(n), &info) && info.tcp_port == tcp_port_;
      },
      5000);
  if (!answered) return testing::AssertionFailure() << "no discovery answer; the server's output:\n" << output();

  // Idle: the same number of threads for a while.
  int last = -1;
  int stable = 0;
  // It takes 100 readings in a row equal to the one before; any change starts the count again. The
  // result is not used, so a server that keeps changing does not fail the start.
  wait_until(
      [&] {
        int now = threads();
        stable = now == last ? stable + 1 : 0;
        last = now;
        return stable >= 100;
      },
      3000);
  return testing::AssertionSuccess();
}

bool ServerProcess::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // waitpid hands out the status only once, so it is kept for stop(). Clearing pid_ matters
    // because the system may reuse the number after this.
    exit_status_ = status;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

testing::AssertionResult ServerProcess::stop() {
  testing::AssertionResult result = testing::AssertionSuccess();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = wait_until([&] { return !alive(); }, 5000);
    // If the server ended in time, alive() has already reaped it and stored the status examined
    // below.
    if (!ended && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &exit_status_, 0);
      result = testing::AssertionFailure() << "the server did not end within 5 s of SIGTERM";
    } else if (!WIFEXITED(exit_status_) || WEXITSTATUS(exit_status_) != 0) {
      result = testing::AssertionFailure() << "the server ended with status 0x" << std::hex << exit_status_;
    }
    pid_ = -1;
    if (!result) {
      // The output has to be read before the folder is removed further down.
      std::string text = output();
      result << "; the end of its output:\n" << (text.size() > 4000 ? text.substr(text.size() - 4000) : text);
    }
  } else if (!folder_.empty()) {
    // This is a failure even if that status was 0, since the server should run until it is
    // stopped.
    result = testing::AssertionFailure() << "the server had already ended, status 0x" << std::hex << exit_status_;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    // If a folder of this name had lost its access rights, remove_all() could not empty it.
    fs::permissions(folder_ / "654321.jpg", fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
    // An empty folder_ with pid_ at -1 makes another stop(), such as the destructor's, succeed
    // without doing anything.
    folder_.clear();
  }
  return result;
}

// Once the child is reaped this path does not exist, and the result is -1.
int ServerProcess::threads() const { return count_entries(fs::path("/proc") / std::to_string(pid_) / "task"); }

int ServerProcess::descriptors() const { return count_entries(fs::path("/proc") / std::to_string(pid_) / "fd"); }

long ServerProcess::resident_kib() const {
  std::ifstream status(fs::path("/proc") / std::to_string(pid_) / "status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks after the six-character label and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

uint64_t ServerProcess::udp_drops(uint16_t port) const {
  // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when
  // retrnsmt uid timeout inode ref pointer drops
  std::ifstream table(fs::path("/proc") / std::to_string(pid_) / "net" / "udp");
  char local[32];
  // The table shows ports as four upper-case hex digits: 5000 becomes ":1388". The colon keeps the
  // match at the start of the port.
  std::snprintf(local, sizeof local, ":%04X", unsigned(port));
  std::string line;
  uint64_t drops = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sl, address;
    fields >> sl >> address;
    if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
    std::string last, field;
    while (fields >> field) last = field;
    // The last column is a running total since the socket was made, so callers compare two
    // readings. Sockets sharing the port are added up.
    drops += std::strtoull(last.c_str(), nullptr, 10);
  }
  return drops;
}

std::string ServerProcess::output() const { return read_all(folder_ / "output.txt"); }

std::string ServerProcess::file(const std::string& name) const { return read_all(folder_ / name); }

}  // namespace soak
