// End to end in a real kernel: tavix-server on loopback with its uinput
// joystick and keyboard, driven by tavix-phone as a phone would.
// The phone client first: the kernel's KEY_UP and KEY_DOWN macros would
// otherwise rename the key flags that wire.h declares.
#include "phone_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_support.h"

extern char** environ;

using namespace kernel_test;

namespace {

// Where the initramfs puts the deliverables.
constexpr char kServer[] = "/opt/tavix/tavix-server";
constexpr char kPhone[] = "/opt/tavix/tavix-phone";

// Starts `argv` with its output in `output`; the pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// Runs tavix-phone to its end; its exit status, or -1.
int Phone(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kPhone};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = Spawn(all, "phone.txt");
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The joystick personality: these tests read today's joystick events.
class Server : public Child {
 public:
  Server() : Child(Spawn({kServer, "--pad", "joystick"}, "server.txt")) {}
};

TEST(EndToEnd, PhoneMessagesMoveTheJoystickAndTypeKeys) {
  EnterFreshFolder("end_to_end");
  Server server;
  ASSERT_TRUE(server.running());
  const std::string joystick = WaitForEventNode("Vexlo Virtual Joystick", 10000);
  const std::string keyboard = WaitForEventNode("Tavix Virtual Keyboard", 10000);
  ASSERT_FALSE(joystick.empty()) << ReadText("server.txt");
  ASSERT_FALSE(keyboard.empty()) << ReadText("server.txt");
  Fd pad(open(joystick.c_str(), O_RDONLY | O_NONBLOCK));
  Fd keys(open(keyboard.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(pad.ok() && keys.ok());
  // The service is up once discovery answers.
  ASSERT_TRUE(WaitFor([] { return Phone({"discover"}) == 0; }, 10000)) << ReadText("phone.txt");
  EXPECT_NE(ReadText("server.txt").find("keyboard: uinput (\"Tavix Virtual Keyboard\" on /dev/uinput)"),
            std::string::npos)
      << ReadText("server.txt");

  ASSERT_EQ(Phone({"pad", "1", "100"}), 0) << ReadText("phone.txt");
  std::vector<Event> frame;
  bool moved = false;
  // The server's own first post (hat at rest, Zr 5) may come first.
  while (!moved && ReadFrame(pad.get(), &frame)) {
    moved = ToText(frame) == ToText({{EV_ABS, ABS_X, 100}, {EV_SYN, SYN_REPORT, 0}});
  }
  EXPECT_TRUE(moved) << ToText(frame);

  ASSERT_EQ(Phone({"type", "Hi"}), 0) << ReadText("phone.txt");
  const std::vector<Event> expected = {{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_KEY, KEY_H, 1}, {EV_KEY, KEY_H, 0},
                                       {EV_KEY, KEY_LEFTSHIFT, 0}, {EV_KEY, KEY_I, 1}, {EV_KEY, KEY_I, 0}};
  std::vector<Event> got;
  while (got.size() < expected.size() && ReadFrame(keys.get(), &frame)) got.push_back(frame[0]);
  EXPECT_EQ(ToText(got), ToText(expected));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed("Vexlo Virtual Joystick").empty(); }, 3000));
  EXPECT_TRUE(WaitFor([] { return EventNodeNamed("Tavix Virtual Keyboard").empty(); }, 3000));
}

bool KeyIsDown(int fd, unsigned code) {
  unsigned long bits[KEY_MAX / (8 * sizeof(long)) + 1] = {};
  if (ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) return false;
  return (bits[code / (8 * sizeof(long))] >> (code % (8 * sizeof(long)))) & 1;
}

int AxisValue(int fd, unsigned code) {
  input_absinfo info{};
  return ioctl(fd, EVIOCGABS(code), &info) < 0 ? -1000 : info.value;
}

// The phone holds Shift, repeats Backspace, presses button 1 with X at 100,
// and then its connection closes: the devices' own state (EVIOCGKEY,
// EVIOCGABS) shows everything let go.
TEST(EndToEnd, WhatAPhoneHeldIsLetGoWhenItsConnectionCloses) {
  EnterFreshFolder("end_to_end_held");
  Server server;
  ASSERT_TRUE(server.running());
  const std::string joystick = WaitForEventNode("Vexlo Virtual Joystick", 10000);
  const std::string keyboard = WaitForEventNode("Tavix Virtual Keyboard", 10000);
  ASSERT_FALSE(joystick.empty() || keyboard.empty()) << ReadText("server.txt");
  Fd pad(open(joystick.c_str(), O_RDONLY | O_NONBLOCK));
  Fd keys(open(keyboard.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(pad.ok() && keys.ok());

  phone::DiscoverOptions discovery;
  discovery.address = inet_addr("127.0.0.1");
  std::vector<phone::ServerInfo> found;
  ASSERT_TRUE(WaitFor([&] { return phone::discover(discovery, &found) == phone::Status::Ok; }, 10000));
  phone::ControlConnection connection;
  ASSERT_EQ(connection.open(discovery.address, found.front().tcp_port), phone::Status::Ok) << connection.error();
  // Flags as numbers: 1 down, 9 repeat start with down.
  for (const auto& body : {phone::key_body(0x10, 1), phone::key_body(0x08, 9), phone::pad_body(6, 1, 255, 0),
                           phone::pad_body(1, 100, 255, 0)})
    ASSERT_EQ(connection.send_body(body), phone::Status::Ok) << connection.error();
  ASSERT_TRUE(WaitFor(
      [&] {
        return KeyIsDown(keys.get(), KEY_LEFTSHIFT) && KeyIsDown(keys.get(), KEY_BACKSPACE) &&
               KeyIsDown(pad.get(), BTN_TRIGGER) && AxisValue(pad.get(), ABS_X) == 100;
      },
      5000))
      << ReadText("server.txt");

  connection.close();  // the phone leaves the network
  EXPECT_TRUE(WaitFor(
      [&] {
        return !KeyIsDown(keys.get(), KEY_LEFTSHIFT) && !KeyIsDown(keys.get(), KEY_BACKSPACE) &&
               !KeyIsDown(pad.get(), BTN_TRIGGER) && AxisValue(pad.get(), ABS_X) == 0;
      },
      5000))
      << "Shift " << KeyIsDown(keys.get(), KEY_LEFTSHIFT) << ", Backspace " << KeyIsDown(keys.get(), KEY_BACKSPACE)
      << ", trigger " << KeyIsDown(pad.get(), BTN_TRIGGER) << ", X " << AxisValue(pad.get(), ABS_X);
  EXPECT_EQ(AxisValue(pad.get(), ABS_HAT0X), 0);
  EXPECT_EQ(AxisValue(pad.get(), ABS_HAT0Y), 0);
  // Nothing comes back once the repeat's last pass is over.
  usleep(200 * 1000);
  EXPECT_FALSE(KeyIsDown(keys.get(), KEY_BACKSPACE));

  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
