// tavix-server --access paired as a process, with a loopback phone: the
// question on a terminal (a pseudo-terminal here) answered "always", and
// without a terminal the refusal whose line names `tavix-server --trust`,
// which then lets the phone in while the server runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the server program as a child process and gathers what it prints, so that a test can act as
// its user and its phones. The constructor starts it either on a pseudo-terminal or with its
// output in a pipe. From then on output is read only inside wait_for, which appends it to one
// growing buffer. A test therefore notes output().size() as a mark, acts, and waits for text after
// that mark. Lines from an earlier step then cannot satisfy a later wait.
class ServerRun {
 public:
  ServerRun(const fs::path& config, bool terminal) {
    // Both names are built before the fork, so they carry the test's pid. The port stays within
    // 40000 to 59999: pid 12345 gives 40000 + 12345 = 52345.
    const std::string instance = "tavix-paired-test-" + std::to_string(::getpid());
    const std::string discovery = std::to_string(40000 + ::getpid() % 20000);
    // Runs only in the forked child and never returns: execl replaces the process, or _exit ends
    // it with 127 without running the test's own cleanup.
    auto child = [&] {
      ::setenv("TAVIX_INSTANCE", instance.c_str(), 1);
      ::setenv("TAVIX_DISCOVERY_PORT", discovery.c_str(), 1);
      ::setenv("TAVIX_WEB_PORT", "0", 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      ::setenv("TAVIX_APPROVAL_TIMEOUT_MS", "20000", 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("TAVIX_ACCESS");
      // XTest without a display injects nothing and makes no device.
      ::execl(TAVIX_SERVER_PROGRAM, "tavix-server", "--access", "paired", "--keyboard", "xtest",
              static_cast<char*>(nullptr));
      ::_exit(127);
    };
    if (terminal) {
      // forkpty makes the new terminal the child's controlling terminal and its stdin, stdout and
      // stderr. The one master descriptor both reads and types, which is why the destructor closes
      // out_ alone.
      pid_ = ::forkpty(&out_, nullptr, nullptr, nullptr);
      if (pid_ == 0) child();
      in_ = out_;
    } else {
      int pipe_fds[2];
      if (::pipe(pipe_fds) != 0) return;
      pid_ = ::fork();
      if (pid_ == 0) {
        // With /dev/null as stdin and a pipe for stdout and stderr, the child has no terminal on
        // its standard streams.
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        child();
      }
      ::close(pipe_fds[1]);
      // in_ stays -1 here, so type() works only for a server started on a terminal. The parent has
      // given up its write end, so a read reports the end once no process holds the pipe open for
      // writing.
      out_ = pipe_fds[0];
    }
  }
  ~ServerRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      // Allows 500 checks 10 ms apart, about 5 s, for an orderly exit before SIGKILL.
      for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
      // If the loop already reaped the child, this call returns -1 rather than 0, so no signal
      // goes to a pid that is no longer ours.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads the server's output until it holds `piece` (after `from`).
  bool wait_for(const std::string& piece, int ms = 10000, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The whole buffer from the mark on is searched each time, so a piece split across two reads
    // is still found, and text that was read earlier matches without waiting.
    while (output_.find(piece, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above ends the
      // loop.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      // End of output, or the error a pseudo-terminal gives once its other side is closed, fails
      // at once instead of using up the time limit.
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
    return true;
  }
  void type(const std::string& text) { ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size())); }
  uint16_t tcp_port() {
    if (!wait_for("开启服务:UDP(")) return 0;  // the TCP line is complete by then
    std::smatch m;
    if (!std::regex_search(output_, m, std::regex("开启服务:TCP\\((\\d+)\\)"))) return 0;
    return uint16_t(std::stoi(m[1]));
  }
  const std::string& output() const { return output_; }
  bool started() const { return pid_ > 0 && out_ >= 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string output_;
};

// A phone at `from` (any 127/8 address is loopback on Linux), 127.0.0.1 by default.
int connect_loopback(uint16_t port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    // The port is left 0 so the kernel picks one; only the source address, by which the server
    // tells phones apart, is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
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
  // 0 is an orderly close and ECONNRESET an abrupt one. A timeout after 10 s, or a byte from the
  // server, counts as still open.
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Declared before the ServerRun in each test, so it is destroyed after it: the server has stopped
// by the time its folder is removed.
struct Config {
  fs::path path = fs::temp_directory_path() / ("tavix-paired-" + std::to_string(::getpid()));
  Config() { fs::create_directories(path); }
  ~Config() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path trust() const { return path / "tavix" / "trusted-phones"; }
};

TEST(ServerPaired, OnATerminalTheUserIsAskedAndAlwaysRemembersThePhone) {
  Config config;
  ServerRun server(config.path, true);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.wait_for("访问策略: paired")) << server.output();
  const uint16_t port = server.tcp_port();
  ASSERT_NE(port, 0) << server.output();

  int phone = connect_loopback(port);
  ASSERT_GE(phone, 0);
  ASSERT_TRUE(server.wait_for("Allow phone \"\" (127.0.0.1) to control this PC? [y/N/always] ")) << server.output();
  size_t asked_at = server.output().size();
  server.type("always\n");
  EXPECT_TRUE(server.wait_for("已允许并记住手机", 10000, asked_at)) << server.output();
  EXPECT_TRUE(server.wait_for("当前状态: 已连接到", 10000, asked_at)) << server.output();
  // The entry is matched as a whole line: address, a space, then an empty name, as this phone gave
  // none.
  EXPECT_NE(read_file(config.trust()).find("\n127.0.0.1 \n"), std::string::npos) << read_file(config.trust());
  ::close(phone);
  // The first phone must be reported gone before the second connects, and its lines must lie
  // before the new mark.
  ASSERT_TRUE(server.wait_for("当前状态: 未连接", 10000, asked_at)) << server.output();

  // Remembered: served again without a question.
  asked_at = server.output().size();
  phone = connect_loopback(port);
  EXPECT_TRUE(server.wait_for("当前状态: 已连接到", 10000, asked_at)) << server.output();
  // The absence is meaningful only because the connected line has already been read.
  EXPECT_EQ(server.output().find("Allow phone", asked_at), std::string::npos);
  ::close(phone);
}

// The question does not hold up the phones the user trusts, and a stranger
// the user refused is closed at once when it comes back, unasked.
TEST(ServerPaired, ATrustedPhoneIsServedWhileAStrangerIsAskedAbout) {
  Config config;
  // The quotes keep paths with spaces whole in the shell. The same XDG_CONFIG_HOME makes the
  // command write the trust file that the server reads.
  const std::string trust = "XDG_CONFIG_HOME='" + config.path.string() + "' '" TAVIX_SERVER_PROGRAM "' --trust 127.0.0.1 >/dev/null";
  ASSERT_EQ(std::system(trust.c_str()), 0);
  ServerRun server(config.path, true);
  ASSERT_TRUE(server.started());
  const uint16_t port = server.tcp_port();
  ASSERT_NE(port, 0) << server.output();

  int stranger = connect_loopback(port, "127.0.0.2");
  ASSERT_GE(stranger, 0);
  ASSERT_TRUE(server.wait_for("Allow phone \"\" (127.0.0.2) to control this PC? [y/N/always] ")) << server.output();
  size_t mark = server.output().size();
  int phone = connect_loopback(port);
  ASSERT_GE(phone, 0);
  // Well within the question's 20 s: it is not waited for.
  EXPECT_TRUE(server.wait_for("当前状态: 已连接到", 5000, mark)) << server.output();
  ::close(phone);
  ASSERT_TRUE(server.wait_for("当前状态: 未连接", 10000, mark)) << server.output();

  mark = server.output().size();
  server.type("n\n");
  EXPECT_TRUE(closed_by_server(stranger));
  ::close(stranger);
  // Waiting for this line puts the first refusal before the next mark, so only the second
  // attempt's output is checked below.
  ASSERT_TRUE(server.wait_for("未获允许", 10000, mark)) << server.output();
  mark = server.output().size();
  stranger = connect_loopback(port, "127.0.0.2");
  ASSERT_GE(stranger, 0);
  EXPECT_TRUE(closed_by_server(stranger));
  ::close(stranger);
  EXPECT_TRUE(server.wait_for("已拒绝127.0.0.2的控制连接", 10000, mark)) << server.output();
  EXPECT_EQ(server.output().find("Allow phone", mark), std::string::npos) << server.output();
}

TEST(ServerPaired, WithoutATerminalThePhoneIsRefusedUntilTrusted) {
  Config config;
  ServerRun server(config.path, false);
  ASSERT_TRUE(server.started());
  const uint16_t port = server.tcp_port();
  ASSERT_NE(port, 0) << server.output();

  int phone = connect_loopback(port);
  ASSERT_GE(phone, 0);
  EXPECT_TRUE(closed_by_server(phone));
  ::close(phone);
  EXPECT_TRUE(server.wait_for("tavix-server --trust 127.0.0.1")) << server.output();
  EXPECT_EQ(server.output().find("已连接到"), std::string::npos);

  // --trust from another shell while the server runs.
  const std::string trust = "XDG_CONFIG_HOME='" + config.path.string() + "' '" TAVIX_SERVER_PROGRAM "' --trust 127.0.0.1 >/dev/null";
  ASSERT_EQ(std::system(trust.c_str()), 0);
  // The same address was turned away moments ago, so being served now shows that the running
  // server picks up the changed file.
  const size_t before = server.output().size();
  phone = connect_loopback(port);
  EXPECT_TRUE(server.wait_for("当前状态: 已连接到", 10000, before)) << server.output();
  ::close(phone);
}

}  // namespace
