// What a game sees, in a real kernel: tavix-server with its defaults, a
// phone (tavix-phone) and browser pages (WebSocket clients) driving it, and
// Debian's SDL2 in a program of its own (sdl_pad_view) as the game. SDL maps
// the pads as game controllers, A, B and the left stick arrive under their
// SDL names, two pages are two controllers, and a game's rumble reaches the
// page of that pad while closing the game's handle returns at once.
// The phone client first: the kernel's KEY_UP and KEY_DOWN macros would
// otherwise rename the key flags that wire.h declares.
#include "phone_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "web_client.h"

extern char** environ;

using namespace kernel_test;

namespace {

constexpr char kServer[] = "/opt/tavix/tavix-server";
constexpr char kPhone[] = "/opt/tavix/tavix-phone";
constexpr char kGame[] = "/opt/tavix/sdl_pad_view";

pid_t Spawn(const std::vector<std::string>& args, int in, int out, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) envText.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

int Phone(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kPhone};
  all.insert(all.end(), args.begin(), args.end());
  Fd out(open("phone.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644));
  const pid_t pid = Spawn(all, -1, out.get());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The game: commands in on a pipe, its lines out on another.
class Game {
 public:
  Game() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    toGame_ = Fd(in[1]);
    fromGame_ = Fd(out[0]);
    Fd childIn(in[0]), childOut(out[1]);
    child_.Start(Spawn({kGame}, childIn.get(), childOut.get(), {"SDL_JOYSTICK_DISABLE_UDEV=1"}));
  }
  bool running() const { return child_.running(); }
  void Say(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(write(toGame_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Waits for a line matching `pattern`; the lines before it are passed
  // over (seen() still has them).
  bool Expect(const std::string& pattern, std::smatch* match = nullptr, int ms = 10000) {
    const std::regex re(pattern);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t k = next_; k < lines_.size(); ++k) {
        std::smatch m;
        if (std::regex_match(lines_[k], m, re)) {
          next_ = k + 1;
          if (match) *match = m;
          return true;
        }
      }
      next_ = lines_.size();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fromGame_.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(fromGame_.get(), buffer, sizeof buffer);
      if (got <= 0) return false;
      partial_.append(buffer, static_cast<size_t>(got));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }
  std::string seen() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  Fd toGame_, fromGame_;
  Child child_;
  std::vector<std::string> lines_;
  std::string partial_;
  size_t next_ = 0;
};

// The page address's token, from what tavix-server printed.
std::string PageToken(const std::string& output) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("\\?t=([0-9a-f]{32})"))) return "";
  return m[1];
}

std::vector<uint8_t> PadFrame(uint16_t index, uint16_t value) {
  return phone::message_frame(phone::pad_body(index, value, 255, 0), 1);
}

TEST(GameView, SdlMapsThePhonesPadAndEachPagesPadAsGameControllers) {
  EnterFreshFolder("game_view");
  Fd serverOut(open("server.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644));
  Child server;
  server.Start(Spawn({kServer}, -1, serverOut.get(), {"TAVIX_WEB_PORT=6420"}));
  ASSERT_TRUE(server.running());
  ASSERT_FALSE(WaitForEventNode("Tavix Virtual Gamepad", 10000).empty()) << ReadText("server.txt");
  ASSERT_TRUE(WaitFor([] { return Phone({"discover"}) == 0; }, 10000)) << ReadText("phone.txt");
  // The address is printed once the page's endpoint listens, which may be a
  // moment after discovery answers.
  std::string token;
  ASSERT_TRUE(WaitFor([&] { return !(token = PageToken(ReadText("server.txt"))).empty(); }, 10000))
      << ReadText("server.txt");

  Game game;
  ASSERT_TRUE(game.running());
  std::smatch m;
  ASSERT_TRUE(game.Expect("controller (\\d+) gc=1 .*", &m)) << game.seen();
  const std::string one = m[1];

  // The phone: JOY_B_1 is A, JOY_X 100 the left stick's x.
  ASSERT_EQ(Phone({"pad", "6", "1"}), 0) << ReadText("phone.txt");
  EXPECT_TRUE(game.Expect("button " + one + " a 1")) << game.seen();
  ASSERT_EQ(Phone({"pad", "1", "100"}), 0) << ReadText("phone.txt");
  EXPECT_TRUE(game.Expect("axis " + one + " leftx 25800")) << game.seen();

  // Two pages: player 1 drives pad 1, player 2 a controller of its own.
  webtest::PageClient first, second;
  ASSERT_EQ(first.open(6420, "/ws?t=" + token), 101);
  std::string text;
  ASSERT_TRUE(first.read_text(text));
  EXPECT_EQ(text, "player 1");
  ASSERT_TRUE(first.read_text(text));
  EXPECT_EQ(text, "pad gamepad");
  ASSERT_EQ(second.open(6420, "/ws?t=" + token), 101);
  ASSERT_TRUE(second.read_text(text));
  EXPECT_EQ(text, "player 2");
  ASSERT_TRUE(game.Expect("controller (\\d+) gc=1 .*", &m)) << game.seen();
  const std::string two = m[1];
  EXPECT_NE(two, one);
  ASSERT_TRUE(second.send_binary(PadFrame(7, 1)));  // JOY_B_2
  EXPECT_TRUE(game.Expect("button " + two + " b 1")) << game.seen();
  ASSERT_TRUE(first.send_binary(PadFrame(7, 1)));
  EXPECT_TRUE(game.Expect("button " + one + " b 1")) << game.seen();

  // The game rumbles the second controller: the second page feels it.
  game.Say("rumble " + two);
  EXPECT_TRUE(game.Expect("rumble " + two + " 0")) << game.seen();
  bool rumbled = false;
  while (!rumbled && second.read_text(text, 5000)) rumbled = text.rfind("rumble 49152 16384 ", 0) == 0;
  EXPECT_TRUE(rumbled) << text;
  game.Say("close");
  ASSERT_TRUE(game.Expect("closed (\\d+)", &m)) << game.seen();
  EXPECT_LT(std::stoi(m[1]), 1000) << game.seen();

  second.close();
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed("Tavix Virtual Gamepad 2").empty(); }, 5000));
  first.close();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed("Tavix Virtual Gamepad").empty(); }, 3000));
}

}  // namespace
