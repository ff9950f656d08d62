// The portal screen source of the real tavix-server on a headless Wayland
// desktop (run-test starts it: sway, PipeWire, WirePlumber, the ScreenCast
// portal). The desktop's output is one colour; the portal's chooser answers
// as the file chooser-mode in the desktop's folder says (allow, refuse, hold)
// and counts its calls in chooser-calls. The phone's side goes over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "phone_client.h"
#include "picture_test_support.h"
#include "web_client.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kDesktopColour = 0x336699;  // run-test's sway config
constexpr char kWaitingLine[] = "screen: waiting for the user to allow screen sharing";
constexpr char kRefusedLine[] = "screen: the user refused to share the screen";
constexpr char kMissingLine[] = "screen: no ScreenCast portal";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path desktop_folder() { return env("WAYLAND_DESKTOP_FOLDER"); }
fs::path token_file() { return fs::path(env("XDG_CONFIG_HOME")) / "tavix" / "screencast-restore-token"; }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void set_chooser(const char* mode) {
  std::ofstream(desktop_folder() / "chooser-mode.tmp") << mode << "\n";
  fs::rename(desktop_folder() / "chooser-mode.tmp", desktop_folder() / "chooser-mode");
}

int chooser_calls() {
  std::ifstream in(desktop_folder() / "chooser-calls");
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

uint32_t g_painted = 0xFFFFFFFF;  // the desktop's colour as last set here

void set_desktop_colour(uint32_t rgb) {
  g_painted = rgb;
  char command[128];
  std::snprintf(command, sizeof command, "swaymsg -q output HEADLESS-1 bg '#%06x' solid_color", unsigned(rgb));
  ASSERT_EQ(std::system(command), 0) << command;
}

// Damages the whole output without changing a pixel (a visit to an empty
// workspace and back): wlroots sends a new cast's first frame only when
// something changed since its last cast, and the tests' screen stands still.
// (Painting the background again would do too, but each paint starts a new
// swaybg, and sway 1.7 loses its background when they come in quick
// succession.)
void nudge_desktop() {
  ASSERT_EQ(std::system("swaymsg -q workspace 2 && swaymsg -q workspace 1"), 0);
}

template <typename Done>
bool wait_until(Done done, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

uint16_t free_udp_port_block() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(probe);
    const uint16_t first = ntohs(a.sin_port);
    if (!bound || first > 65530) continue;
    bool all_free = true;
    for (uint16_t p = first; p < first + 5 && all_free; ++p) {
      const int hold = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_port = htons(p);
      all_free = ::bind(hold, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
      ::close(hold);
    }
    if (all_free) return first;
  }
  return 0;
}

// Most of a picture (the centre and eight points around it; the pointer may
// be drawn somewhere) shows `rgb`.
bool shows(const DecodedJpeg& jpeg, uint32_t rgb) {
  if (!jpeg.ok) return false;
  int near = 0;
  for (int fy = 1; fy <= 3; ++fy)
    for (int fx = 1; fx <= 3; ++fx) near += colour_near(jpeg.at(jpeg.width * fx / 4, jpeg.height * fy / 4), rgb, 12);
  return near >= 8;
}

// The colour at a picture's centre, for failure messages (0 when there is no picture).
unsigned centre(const DecodedJpeg& jpeg) {
  return jpeg.ok && jpeg.width > 0 ? unsigned(jpeg.at(jpeg.width / 2, jpeg.height / 2)) : 0u;
}

// tavix-server in a folder of its own (its snapshot file and libvexlo.so
// copy live there), with the desktop's environment unless told otherwise.
class Server {
 public:
  ~Server() { (void)stop(); }

  testing::AssertionResult start(const std::vector<std::string>& args = {},
                                 const std::vector<std::string>& extra_env = {}) {
    static int count = 0;
    folder_ = fs::temp_directory_path() / ("tavix-wayland-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // TAVIX_WAYLAND_SERVER_PROGRAM: another build's server (a sanitizer's).
    const std::string program = env("TAVIX_WAYLAND_SERVER_PROGRAM").empty() ? TAVIX_SERVER_PROGRAM
                                                                             : env("TAVIX_WAYLAND_SERVER_PROGRAM");
    fs::copy_file(program, folder_ / "tavix-server");
    fs::copy_file(TAVIX_VEXLO_LIBRARY, folder_ / "libvexlo.so");
    const uint16_t discovery = free_udp_port_block();
    if (!discovery) return testing::AssertionFailure() << "no free UDP ports";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("TAVIX_", 0) == 0) continue;
      bool replaced = false;
      for (const std::string& extra : extra_env)
        if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
      if (!replaced) environment.push_back(entry);
    }
    environment.push_back("TAVIX_INSTANCE=tavix-wayland-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    environment.push_back("TAVIX_DISCOVERY_PORT=" + std::to_string(discovery));
    environment.push_back("TAVIX_WEB_PORT=0");
    for (const std::string& extra : extra_env) environment.push_back(extra);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {(folder_ / "tavix-server").string(), "--keyboard", "xtest", "--pointer",
                                          "xtest"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = (folder_ / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return testing::AssertionFailure() << "cannot start the server: " << std::strerror(spawned);
    }
    static const std::regex tcp_line(R"(TCP\((\d+)\))"), page_line(R"(:(\d+)/\?t=([0-9a-f]+))");
    std::smatch tcp, page;
    std::string text;
    const bool up = wait_until(
        [&] {
          text = this->output();
          return std::regex_search(text, tcp, tcp_line) && std::regex_search(text, page, page_line);
        },
        10000);
    if (!up) return testing::AssertionFailure() << "the server did not start; its output:\n" << text;
    tcp_port_ = uint16_t(std::stoi(tcp[1]));
    web_port_ = uint16_t(std::stoi(page[1]));
    page_token_ = page[2];
    return testing::AssertionSuccess();
  }

  // SIGTERM; success when the server ends by itself with status 0 within 10 s.
  testing::AssertionResult stop() {
    if (pid_ <= 0) return testing::AssertionSuccess();
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10000);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    const std::string text = output();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    if (!ended) return testing::AssertionFailure() << "the server did not end within 10 s of SIGTERM:\n" << text;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return testing::AssertionFailure() << "the server ended with status 0x" << std::hex << status << ":\n" << text;
    return testing::AssertionSuccess();
  }

  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  std::string output() const { return read_all(folder_ / "output.txt"); }
  uint16_t web_port() const { return web_port_; }
  const std::string& page_token() const { return page_token_; }

  // A phone's snapshot: its status, the picture, how long the server took.
  struct Snapshot {
    phone::Status status = phone::Status::Failed;
    DecodedJpeg jpeg;
    double ms = 0;
  };
  Snapshot snapshot() {
    Snapshot result;
    phone::ControlConnection phone;
    phone::ConnectOptions options;
    options.reply_timeout_ms = 15000;
    result.status = phone.open(htonl(INADDR_LOOPBACK), tcp_port_, options);
    if (result.status != phone::Status::Ok) return result;
    std::vector<uint8_t> picture;
    const auto began = Clock::now();
    result.status = phone.fetch_picture(&picture);
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    phone.finish(3000);
    if (result.status == phone::Status::Ok) {
      const std::string file = (folder_ / "received.jpg").string();
      write_whole_file(file, picture);
      result.jpeg = decode_jpeg_file(file);
    }
    return result;
  }

  // Snapshots until one arrives that shows `rgb` (the first asks the portal,
  // and a colour just set takes its moment), at most `ms`; the desktop is
  // nudged between the attempts for the cast's first frame.
  Snapshot first_snapshot(uint32_t rgb, int ms = 15000) {
    Snapshot shot;
    wait_until(
        [&] {
          shot = snapshot();
          if (shot.status == phone::Status::Ok && shows(shot.jpeg, rgb)) return true;
          nudge_desktop();
          return false;
        },
        ms);
    return shot;
  }

 private:
  pid_t pid_ = -1;
  fs::path folder_;
  uint16_t tcp_port_ = 0;
  uint16_t web_port_ = 0;
  std::string page_token_;
};

class WaylandScreen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("WAYLAND_DISPLAY").empty()) << "run by run-test, on its desktop";
    set_chooser("allow");
    if (g_painted != kDesktopColour) set_desktop_colour(kDesktopColour);
  }
  void TearDown() override { set_chooser("allow"); }
};

TEST_F(WaylandScreen, SnapshotsShowTheDesktopFollowItsChangesAndAnswerAtOnceOnAStillScreen) {
  std::error_code ignored;
  fs::remove(token_file(), ignored);
  Server server;
  ASSERT_TRUE(server.start());  // no options: WAYLAND_DISPLAY chooses the portal
  EXPECT_NE(server.output().find("screen: the ScreenCast portal and PipeWire (Wayland session wayland-1"),
            std::string::npos)
      << server.output();

  Server::Snapshot shot = server.first_snapshot(kDesktopColour);
  ASSERT_EQ(shot.status, phone::Status::Ok) << server.output();
  EXPECT_EQ(shot.jpeg.width, 1280);
  EXPECT_EQ(shot.jpeg.height, 720);
  EXPECT_TRUE(shows(shot.jpeg, kDesktopColour)) << std::hex << centre(shot.jpeg);

  // A change of colour: the next snapshots show it. swaybg paints it a
  // moment after swaymsg returns, so a few may come before it; and under load
  // xdg-desktop-portal-wlr may drop a frame when the stream has no free
  // buffer, so the desktop is nudged between the attempts.
  set_desktop_colour(0x00ff00);
  ASSERT_TRUE(wait_until(
      [&] {
        if (shows((shot = server.snapshot()).jpeg, 0x00ff00)) return true;
        nudge_desktop();
        return false;
      },
      10000))
      << std::hex << centre(shot.jpeg);

  // The screen stands still now: the portal sends nothing, and each snapshot
  // takes the frame it has.
  for (int i = 0; i < 2; ++i) {
    shot = server.snapshot();
    ASSERT_EQ(shot.status, phone::Status::Ok);
    EXPECT_TRUE(shows(shot.jpeg, 0x00ff00));
    EXPECT_LT(shot.ms, 2000.0) << "snapshot " << i << " on a still screen";
  }

  // The permission is remembered for the next start.
  EXPECT_FALSE(read_all(token_file()).empty()) << token_file();
  EXPECT_TRUE(server.stop());
}

TEST_F(WaylandScreen, LiveFramesFollowAChange) {
  Server server;
  ASSERT_TRUE(server.start());
  webtest::PageClient page;
  ASSERT_EQ(page.open(server.web_port(), "/ws?t=" + server.page_token()), 101);
  ASSERT_TRUE(page.send_text("live on 320 80"));
  // The cast's first frame waits for a change on wlroots: the desktop is
  // nudged now and then meanwhile (no pixel changes, so Live sends nothing
  // for a nudge).
  std::atomic<bool> nudging{true};
  std::thread nudger([&] {
    while (nudging) {
      nudge_desktop();
      for (int i = 0; i < 10 && nudging; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Reads Live frames, acknowledging each, until one shows `rgb`. A read is
  // never cut short (the test client's stream is unusable after a cancelled
  // read): it waits for the rest of the limit.
  // "LIVE", frame number, sizes, capture time and the part's place; the JPEG
  // follows (a whole picture here: every change recolours the whole desktop).
  constexpr size_t kLiveHeaderSize = 28;
  int frames = 0;
  std::string last;  // the last frame, for the failure's message
  auto frame_showing = [&](uint32_t rgb, int ms) -> testing::AssertionResult {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> message;
    for (;;) {
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !page.read(message, left)) break;
      if (message.size() <= kLiveHeaderSize || std::memcmp(message.data(), "LIVE", 4) != 0) continue;
      const uint32_t number = uint32_t(message[4]) << 24 | uint32_t(message[5]) << 16 | uint32_t(message[6]) << 8 | message[7];
      const fs::path file = fs::temp_directory_path() / ("tavix-wayland-live-" + std::to_string(::getpid()) + ".jpg");
      write_whole_file(file.string(), std::vector<uint8_t>(message.begin() + kLiveHeaderSize, message.end()));
      const DecodedJpeg jpeg = decode_jpeg_file(file.string());
      fs::remove(file);
      page.send_text("live ack " + std::to_string(number));
      ++frames;
      char text[96];
      std::snprintf(text, sizeof text, "frame %u: %dx%d, centre %06x", unsigned(number), jpeg.width, jpeg.height,
                    centre(jpeg));
      last = text;
      if (jpeg.width == 320 && jpeg.height == 180 && shows(jpeg, rgb)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << frames << " frames; the last: " << last;
  };
  EXPECT_TRUE(frame_showing(kDesktopColour, 15000)) << server.output();
  set_desktop_colour(0xff0000);
  EXPECT_TRUE(frame_showing(0xff0000, 10000));
  set_desktop_colour(0x0000ff);
  EXPECT_TRUE(frame_showing(0x0000ff, 10000));
  nudging = false;
  nudger.join();
  page.close();
  EXPECT_TRUE(server.stop());
}

TEST_F(WaylandScreen, TheRestoreTokenSparesTheQuestionAtTheNextStart) {
  std::error_code ignored;
  fs::remove(token_file(), ignored);
  {
    Server first;
    ASSERT_TRUE(first.start());
    ASSERT_EQ(first.first_snapshot(kDesktopColour).status, phone::Status::Ok) << first.output();
    ASSERT_TRUE(first.stop());
  }
  const std::string token = read_all(token_file());
  ASSERT_FALSE(token.empty());
  // From now on the chooser would refuse: a question would fail.
  set_chooser("refuse");
  const int calls = chooser_calls();
  Server second;
  ASSERT_TRUE(second.start());
  Server::Snapshot shot = second.first_snapshot(kDesktopColour);
  ASSERT_EQ(shot.status, phone::Status::Ok) << second.output();
  EXPECT_TRUE(shows(shot.jpeg, kDesktopColour)) << std::hex << centre(shot.jpeg);
  EXPECT_EQ(chooser_calls(), calls) << "the portal asked again";
  EXPECT_EQ(second.output().find(kRefusedLine), std::string::npos);
  EXPECT_TRUE(second.stop());
}

TEST_F(WaylandScreen, ARefusalGivesItsLineAndAFailureAndALaterRequestAsksAgain) {
  std::error_code ignored;
  fs::remove(token_file(), ignored);
  set_chooser("refuse");
  const int calls = chooser_calls();
  Server server;
  ASSERT_TRUE(server.start({}, {"TAVIX_SCREEN_ASK_AGAIN_MS=200"}));
  Server::Snapshot shot = server.snapshot();
  EXPECT_EQ(shot.status, phone::Status::NoPicture);
  ASSERT_TRUE(wait_until([&] { return server.output().find(kRefusedLine) != std::string::npos; }, 5000))
      << server.output();
  EXPECT_EQ(chooser_calls(), calls + 1);
  // Asked again at a later request, and this time allowed.
  set_chooser("allow");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the pause before a new question
  shot = server.first_snapshot(kDesktopColour);
  EXPECT_EQ(shot.status, phone::Status::Ok) << server.output();
  EXPECT_TRUE(shows(shot.jpeg, kDesktopColour)) << std::hex << centre(shot.jpeg);
  EXPECT_EQ(chooser_calls(), calls + 2);
  EXPECT_TRUE(server.alive());
  EXPECT_TRUE(server.stop());
}

TEST_F(WaylandScreen, WhileTheQuestionIsOpenSnapshotsFailAtOnceWithTheWaitingLine) {
  std::error_code ignored;
  fs::remove(token_file(), ignored);
  set_chooser("hold");
  const int calls = chooser_calls();
  Server server;
  ASSERT_TRUE(server.start());
  for (int i = 0; i < 2; ++i) {
    Server::Snapshot shot = server.snapshot();
    EXPECT_EQ(shot.status, phone::Status::NoPicture);
    EXPECT_LT(shot.ms, 3000.0) << "request " << i << " held while the question is open";
  }
  EXPECT_NE(server.output().find(kWaitingLine), std::string::npos) << server.output();
  EXPECT_EQ(chooser_calls(), calls + 1) << "one question, however many requests";
  set_chooser("allow");
  Server::Snapshot shot = server.first_snapshot(kDesktopColour);
  EXPECT_EQ(shot.status, phone::Status::Ok) << server.output();
  EXPECT_TRUE(shows(shot.jpeg, kDesktopColour)) << std::hex << centre(shot.jpeg);
  EXPECT_TRUE(server.stop());
}

// No portal: a bus without one (run-test's empty bus), and no bus at all.
TEST_F(WaylandScreen, WithoutAPortalSnapshotsFailWithTheLineAndTheServerGoesOn) {
  const std::string empty_bus = env("WAYLAND_TEST_EMPTY_BUS");
  ASSERT_FALSE(empty_bus.empty());
  const std::string no_bus = "unix:path=" + (desktop_folder() / "no-such-bus").string();
  for (const std::string& bus : {empty_bus, no_bus}) {
    SCOPED_TRACE(bus);
    Server server;
    ASSERT_TRUE(server.start({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "TAVIX_SCREEN_ASK_AGAIN_MS=0"}));
    for (int i = 0; i < 2; ++i) {
      Server::Snapshot shot = server.snapshot();
      EXPECT_EQ(shot.status, phone::Status::NoPicture);
      EXPECT_LT(shot.ms, 3000.0);
    }
    EXPECT_NE(server.output().find(kMissingLine), std::string::npos) << server.output();
    EXPECT_TRUE(server.alive());
    EXPECT_TRUE(server.stop());
  }
}

TEST_F(WaylandScreen, ScreenX11IsObeyedOnAWaylandSession) {
  Server server;
  ASSERT_TRUE(server.start({"--screen", "x11"}));
  EXPECT_NE(server.output().find("screen: X11, but no display is set (DISPLAY) (--screen x11)"), std::string::npos) << server.output();
  EXPECT_EQ(server.snapshot().status, phone::Status::NoPicture);  // no X display here
  EXPECT_EQ(server.output().find("screen: asking"), std::string::npos);
  EXPECT_TRUE(server.stop());
}

}  // namespace
