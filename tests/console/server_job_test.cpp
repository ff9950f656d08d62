// tavix-server --access paired as a job of a shell on a pseudo-terminal (with
// `stty tostop`): in the background it never stops, whether its output goes
// to a file or to the terminal; it refuses an unknown phone with the --trust
// hint instead of asking, and serves it once trusted. In the foreground it
// asks. A phone's name with escape sequences reaches neither the question nor
// the log lines with them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

enum class Group { foreground, background };
enum class Output { terminal, file };

int discovery_port() { return 20000 + ::getpid() % 20000; }

class ServerJob {
 public:
  ServerJob(const fs::path& config, Group group, Output output) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    int out[2], pid_pipe[2];
    if (::pipe(out) != 0 || ::pipe(pid_pipe) != 0) return;
    const std::string instance = "tavix-job-test-" + std::to_string(::getpid());
    const std::string discovery = std::to_string(discovery_port());
    const pid_t leader = ::fork();
    if (leader == 0) {
      // The shell: a session of its own on the terminal.
      ::close(master_);
      ::close(out[0]);
      ::close(pid_pipe[0]);
      ::setsid();
      if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(101);
      termios modes{};
      ::tcgetattr(slave, &modes);
      modes.c_lflag |= TOSTOP;
      ::tcsetattr(slave, TCSANOW, &modes);
      const pid_t server = ::fork();
      if (server == 0) {
        if (group == Group::background) ::setpgid(0, 0);
        ::dup2(slave, 0);
        ::dup2(output == Output::terminal ? slave : out[1], 1);
        ::dup2(output == Output::terminal ? slave : out[1], 2);
        ::setenv("TAVIX_INSTANCE", instance.c_str(), 1);
        ::setenv("TAVIX_DISCOVERY_PORT", discovery.c_str(), 1);
        ::setenv("TAVIX_WEB_PORT", "0", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("TAVIX_APPROVAL_TIMEOUT_MS", "20000", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("TAVIX_ACCESS");
        ::execl(TAVIX_SERVER_PROGRAM, "tavix-server", "--access", "paired", "--keyboard", "xtest",
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (group == Group::background) ::setpgid(server, server);
      ::write(pid_pipe[1], &server, sizeof server);
      int status = 0;
      while (::waitpid(server, &status, 0) == -1 && errno == EINTR) {
      }
      ::_exit(0);
    }
    leader_ = leader;
    ::close(slave);
    ::close(out[1]);
    ::close(pid_pipe[1]);
    if (::read(pid_pipe[0], &server_, sizeof server_) != sizeof server_) server_ = -1;
    ::close(pid_pipe[0]);
    output_fd_ = output == Output::terminal ? master_ : out[0];
    if (output == Output::terminal) ::close(out[0]);
    else file_ = out[0];
  }
  ~ServerJob() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::kill(server_, SIGCONT);
    }
    if (leader_ > 0) {
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(leader_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::waitpid(leader_, &status, WNOHANG) == 0) {
        ::kill(server_, SIGKILL);
        ::waitpid(leader_, &status, 0);
      }
    }
    ::close(master_);
    if (file_ >= 0) ::close(file_);
  }

  bool started() const { return server_ > 0; }

  // Reads the server's output until it holds `piece` (after `from`).
  bool wait_for(const std::string& piece, size_t from = 0, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(piece, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
    return true;
  }
  // What the terminal shows apart from the output (when that goes to a file).
  std::string terminal() {
    std::string text;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return text;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, size_t(n));
    }
  }
  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
  uint16_t tcp_port() {
    if (!wait_for("开启服务:UDP(")) return 0;
    std::smatch m;
    if (!std::regex_search(output_, m, std::regex("开启服务:TCP\\((\\d+)\\)"))) return 0;
    return uint16_t(std::stoi(m[1]));
  }
  // The server's state letter in /proc ('T' when stopped).
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(server_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  int file_ = -1;
  int output_fd_ = -1;
  pid_t leader_ = -1;
  pid_t server_ = -1;
  std::string output_;
};

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_server(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A discovery query from loopback giving `name`, sent to each of the five
// discovery ports; true once the server answered (so it knows the name).
bool announce_name(const std::string& name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
  unsigned char packet[140] = {};
  const uint32_t magic = htonl(0xA7F4D9ECu), length = htonl(132);
  std::memcpy(packet, &magic, 4);
  std::memcpy(packet + 4, &length, 4);
  std::memcpy(packet + 12 + 64, name.data(), std::min<size_t>(name.size(), 63));
  // Asked again as a phone does, until the discovery thread is up and answers.
  bool answered = false;
  for (int round = 0; round < 50 && !answered; ++round) {
    for (int k = 0; k < 5; ++k) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(discovery_port() + k));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    pollfd p{fd, POLLIN, 0};
    answered = ::poll(&p, 1, 200) == 1;
  }
  ::close(fd);
  return answered;
}

struct Config {
  fs::path path = fs::temp_directory_path() / ("tavix-job-" + std::to_string(::getpid()));
  Config() { fs::create_directories(path); }
  ~Config() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string kHostile = "\x1b[2K\r\x1b]0;pwned\x07" "Allow phone \"Mom\" (192.168.1.10)\x1b[8m";
const std::string kShown = "?[2K??]0;pwned?Allow phone \"Mom\" (192.168.1.10)?[8m";

TEST(ServerJob, InTheBackgroundItRefusesWithTheHintAndNeverStops) {
  for (Output output : {Output::file, Output::terminal}) {
    const char* what = output == Output::file ? "output to a file" : "output to the terminal";
    Config config;
    ServerJob server(config.path, Group::background, output);
    ASSERT_TRUE(server.started());
    const uint16_t port = server.tcp_port();
    ASSERT_NE(port, 0) << what << ": " << server.output() << " state " << server.state();
    ASSERT_TRUE(announce_name(kHostile)) << what;

    int phone = connect_loopback(port);
    ASSERT_GE(phone, 0);
    EXPECT_TRUE(closed_by_server(phone)) << what;
    ::close(phone);
    EXPECT_TRUE(server.wait_for("允许它请运行: tavix-server --trust 127.0.0.1")) << what << ": " << server.output();
    EXPECT_NE(server.state(), 'T') << what << ": stopped";

    // Trusted from another shell: served although the job stays in the background.
    const std::string trust = "XDG_CONFIG_HOME='" + config.path.string() + "' '" TAVIX_SERVER_PROGRAM
                              "' --trust 127.0.0.1 >/dev/null </dev/null";
    ASSERT_EQ(std::system(trust.c_str()), 0);
    const size_t before = server.output().size();
    phone = connect_loopback(port);
    EXPECT_TRUE(server.wait_for("当前状态: 已连接到" + kShown, before)) << what << ": " << server.output();
    ::close(phone);
    EXPECT_NE(server.state(), 'T') << what << ": stopped";

    const std::string all = server.output() + server.terminal();
    EXPECT_EQ(all.find("Allow phone \"?"), std::string::npos) << what << ": asked in the background";
    EXPECT_NE(all.find("手机“" + kShown + "”(127.0.0.1)请求控制这台电脑"), std::string::npos) << what << ": " << all;
    EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << what << ": " << all;
  }
}

TEST(ServerJob, InTheForegroundItAsksWithTheNameMadeHarmless) {
  Config config;
  ServerJob server(config.path, Group::foreground, Output::terminal);
  ASSERT_TRUE(server.started());
  const uint16_t port = server.tcp_port();
  ASSERT_NE(port, 0) << server.output();
  ASSERT_TRUE(announce_name(kHostile));
  int phone = connect_loopback(port);
  ASSERT_GE(phone, 0);
  ASSERT_TRUE(server.wait_for("Allow phone \"" + kShown + "\" (127.0.0.1) to control this PC? [y/N/always] "))
      << server.output();
  const size_t asked_at = server.output().size();
  server.type("n\n");
  EXPECT_TRUE(closed_by_server(phone));
  ::close(phone);
  EXPECT_TRUE(server.wait_for("手机“" + kShown + "”(127.0.0.1)未获允许", asked_at)) << server.output();
  EXPECT_EQ(server.output().find_first_of("\x1b\x07"), std::string::npos) << server.output();
}

}  // namespace
