// tavix-server's --dsu option (and TAVIX_DSU): where the DSU server listens,
// its start line, an emulator's first requests answered, "off", a taken port
// (a clear line, and the program runs on), bad values refused before start,
// and the port given back at exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dsu_protocol.h"
#include "dsu_test_client.h"
#include "socket_util.h"

namespace {

namespace fs = std::filesystem;

// The page's address line: the last start line, printed after the DSU server's.
const char kStarted[] = "网页控制器地址: ";

class ServerRun {
 public:
  ServerRun(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++runs_);
    config_ = fs::temp_directory_path() / ("tavix-dsu-option-" + tag);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      if (::chdir(fs::temp_directory_path().c_str()) != 0) ::_exit(126);
      ::setenv("TAVIX_INSTANCE", ("tavix-dsu-option-" + tag).c_str(), 1);
      ::setenv("TAVIX_DISCOVERY_PORT", std::to_string(30000 + (::getpid() % 6000) * 5).c_str(), 1);
      ::setenv("TAVIX_WEB_PORT", "0", 1);
      ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("TAVIX_DSU");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>("tavix-server"), const_cast<char*>("--keyboard"),
                              const_cast<char*>("xtest"), const_cast<char*>("--pointer"),
                              const_cast<char*>("xtest")};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(TAVIX_SERVER_PROGRAM, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~ServerRun() {
    stop();
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    fs::remove_all(config_, ignored);
  }

  // Reads the output until it holds `piece`; false at its end or after `ms`.
  bool wait_for(const std::string& piece, int ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(piece) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
    return true;
  }
  // SIGTERM and the exit status (-1 when it had to be killed).
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status_ = -1;
  }
  // Runs to its end (a refused start) and gives the exit status.
  int finish() {
    wait_for("\x01never", 15000);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  // The port of the start line "DSU 服务器已启动: ADDRESS:PORT"; 0 without one.
  uint16_t dsu_port() const {
    std::smatch m;
    if (!std::regex_search(output_, m, std::regex("DSU 服务器已启动: 127\\.0\\.0\\.1:(\\d+)"))) return 0;
    return uint16_t(std::stoi(m[1]));
  }

 private:
  static inline int runs_ = 0;
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  fs::path config_;
  std::string output_;
};

TEST(DsuOption, ServesEmulatorsWhereItSaysAndGivesThePortBack) {
  ServerRun server({"--dsu", "127.0.0.1:0"}, {});
  ASSERT_TRUE(server.wait_for(kStarted)) << server.output();
  const uint16_t port = server.dsu_port();
  ASSERT_NE(port, 0) << server.output();

  dsutest::Client client(port);
  client.send(dsutest::version_request());
  auto version = client.receive();
  ASSERT_TRUE(version);
  EXPECT_EQ(dsutest::le16(*version, 20), 1001);
  client.send(dsutest::info_request({0, 1}));
  auto first = client.receive();
  auto second = client.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)[21], 2) << "player 1: the pad made at start";
  EXPECT_EQ((*second)[21], 0) << "player 2: no page";
  client.send(dsutest::data_request(1, 0));
  auto data = client.receive();
  ASSERT_TRUE(data);
  EXPECT_EQ(dsutest::read_data_packet(*data).connected, 1);

  EXPECT_EQ(server.stop(), 0);
  const int fd = socket_udp_bind_sole("127.0.0.1", port);
  EXPECT_NE(fd, -1) << "the port is free after the exit";
  if (fd != -1) socket_close(fd);
}

TEST(DsuOption, OffStartsNoServer) {
  ServerRun server({"--dsu", "off"}, {{"TAVIX_DSU", "127.0.0.1:0"}});
  ASSERT_TRUE(server.wait_for(kStarted)) << server.output();
  EXPECT_EQ(server.output().find("DSU"), std::string::npos) << server.output();
}

TEST(DsuOption, TheVariableChoosesWhenTheOptionIsAbsent) {
  ServerRun server({}, {{"TAVIX_DSU", "127.0.0.1:0"}});
  ASSERT_TRUE(server.wait_for(kStarted)) << server.output();
  EXPECT_NE(server.dsu_port(), 0) << server.output();
}

TEST(DsuOption, TakenPortGetsAClearLineAndTheProgramRunsOn) {
  const int held = socket_udp_bind_sole("127.0.0.1", 0);
  ASSERT_NE(held, -1);
  uint16_t port = 0;
  ASSERT_EQ(socket_address(held, &port), 0);
  ServerRun server({"--dsu=127.0.0.1:" + std::to_string(port)}, {});
  EXPECT_TRUE(server.wait_for("DSU 服务器未能启动: 无法在 127.0.0.1:" + std::to_string(port) + " 接收"))
      << server.output();
  EXPECT_TRUE(server.wait_for(kStarted)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  socket_close(held);
}

TEST(DsuOption, BadValuesAreRefusedBeforeStart) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* says;
  };
  const Case cases[] = {
      {{"--dsu"}, {}, "usage: tavix-server"},
      {{"--dsu", "bogus"}, {}, "usage: tavix-server"},
      {{"--dsu", "localhost:26760"}, {}, "usage: tavix-server"},
      {{"--dsu=127.0.0.1:70000"}, {}, "usage: tavix-server"},
      {{"--dsu", "127.0.0.1"}, {}, "usage: tavix-server"},
      {{}, {{"TAVIX_DSU", "127.0.0.1"}}, "TAVIX_DSU=127.0.0.1 is not"},
  };
  for (const Case& c : cases) {
    ServerRun server(c.args, c.env);
    EXPECT_EQ(server.finish(), 2) << server.output();
    EXPECT_NE(server.output().find(c.says), std::string::npos) << server.output();
  }
}

}  // namespace
