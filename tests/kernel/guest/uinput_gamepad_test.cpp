// Vexlo's gamepad in a real kernel: what a game finds on the device node
// (xpad's identity, codes and ranges, FF_RUMBLE), posted values as xpad's
// events, a game's rumble reaching the rumble callback while every request
// is answered at once (a game closing its handle never waits), the
// force-feedback probe beside a gamepad that itself offers force feedback,
// and pads 2..4.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_fields.h"
#include "ff_probe.h"
#include "kernel_support.h"
#include "vexlo_api.h"

using namespace kernel_test;

namespace {

constexpr char kName[] = "Tavix Virtual Gamepad";

bool TestBit(const unsigned long* bits, unsigned bit) {
  return (bits[bit / (8 * sizeof(long))] >> (bit % (8 * sizeof(long)))) & 1;
}

std::mutex g_rumbleLock;
std::vector<std::string> g_rumbles;  // "PAD STRONG WEAK MS", under g_rumbleLock

void VEXLO_CALL RecordRumble(void*, int32_t pad, int32_t strong, int32_t weak, int32_t ms) {
  std::lock_guard<std::mutex> lock(g_rumbleLock);
  g_rumbles.push_back(std::to_string(pad) + " " + std::to_string(strong) + " " + std::to_string(weak) + " " +
                      std::to_string(ms));
}

bool RumbleHeard(const std::string& text) {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(g_rumbleLock);
        for (const std::string& r : g_rumbles)
          if (r == text) return true;
        return false;
      },
      2000);
}

class UinputGamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    EnterFreshFolder("uinput_gamepad");
    {
      std::lock_guard<std::mutex> lock(g_rumbleLock);
      g_rumbles.clear();
    }
    Vexon_SetRumbleCallback(RecordRumble, nullptr);
    ASSERT_EQ(Vexon_Start(), 0);  // the gamepad is the default
    node_ = WaitForEventNode(kName);
    ASSERT_FALSE(node_.empty()) << ReadText("qzvlog.log");
    ASSERT_EQ(Vexon_PadKind(1), VEXON_PAD_GAMEPAD);
  }
  void TearDown() override {
    Vexon_Exit();
    Vexon_SetRumbleCallback(nullptr, nullptr);
  }

  std::string node_;
};

TEST_F(UinputGamepad, IsAWiredXbox360PadToWhoeverOpensIt) {
  Fd fd(open(node_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(fd.ok());
  input_id id{};
  ASSERT_EQ(ioctl(fd.get(), EVIOCGID, &id), 0);
  EXPECT_EQ(id.bustype, BUS_USB);
  EXPECT_EQ(id.vendor, 0x045e);
  EXPECT_EQ(id.product, 0x028e);
  EXPECT_EQ(id.version, 0x0110);

  unsigned long keys[KEY_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(EV_KEY, sizeof keys), keys), 0);
  std::vector<unsigned> keyCodes;
  for (unsigned code = 0; code <= KEY_MAX; ++code)
    if (TestBit(keys, code)) keyCodes.push_back(code);
  EXPECT_EQ(keyCodes, (std::vector<unsigned>{BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START,
                                             BTN_MODE, BTN_THUMBL, BTN_THUMBR}));

  struct Axis {
    unsigned code;
    int minimum, maximum, fuzz, flat;
  };
  const Axis axes[] = {{ABS_X, -32768, 32767, 16, 128},  {ABS_Y, -32768, 32767, 16, 128}, {ABS_Z, 0, 255, 0, 0},
                       {ABS_RX, -32768, 32767, 16, 128}, {ABS_RY, -32768, 32767, 16, 128}, {ABS_RZ, 0, 255, 0, 0},
                       {ABS_HAT0X, -1, 1, 0, 0},         {ABS_HAT0Y, -1, 1, 0, 0}};
  unsigned long absBits[ABS_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(EV_ABS, sizeof absBits), absBits), 0);
  std::vector<unsigned> absCodes;
  for (unsigned code = 0; code <= ABS_MAX; ++code)
    if (TestBit(absBits, code)) absCodes.push_back(code);
  EXPECT_EQ(absCodes, (std::vector<unsigned>{ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y}));
  for (const Axis& axis : axes) {
    input_absinfo info{};
    ASSERT_EQ(ioctl(fd.get(), EVIOCGABS(axis.code), &info), 0);
    EXPECT_EQ(info.minimum, axis.minimum) << axis.code;
    EXPECT_EQ(info.maximum, axis.maximum) << axis.code;
    EXPECT_EQ(info.fuzz, axis.fuzz) << axis.code;
    EXPECT_EQ(info.flat, axis.flat) << axis.code;
  }
  unsigned long ffBits[FF_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(EV_FF, sizeof ffBits), ffBits), 0);
  EXPECT_TRUE(TestBit(ffBits, FF_RUMBLE));
  int effects = 0;
  ASSERT_EQ(ioctl(fd.get(), EVIOCGEFFECTS, &effects), 0);
  EXPECT_EQ(effects, 16);
  const std::string log = ReadText("qzvlog.log");
  EXPECT_NE(log.find("uinput gamepad \"Tavix Virtual Gamepad\" (usb 045e:028e) created: " + node_), std::string::npos)
      << log;
}

TEST_F(UinputGamepad, PostedFieldsArriveAsXpadEvents) {
  Fd events(open(node_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(events.ok());
  std::vector<Event> frame;
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_HAT, 4), 0);
  ASSERT_TRUE(ReadFrame(events.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_ABS, ABS_RY, 1290}, {EV_SYN, SYN_REPORT, 0}}));  // Zr's initial 5
  struct Case {
    int32_t field, value;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {vexlo::JOY_B_1, 1, {{EV_KEY, BTN_A, 1}}},       {vexlo::JOY_B_1, 0, {{EV_KEY, BTN_A, 0}}},
      {vexlo::JOY_X, 100, {{EV_ABS, ABS_X, 25800}}},   {vexlo::JOY_Y, -128, {{EV_ABS, ABS_Y, -32768}}},
      {vexlo::JOY_Z, 127, {{EV_ABS, ABS_RX, 32767}}},  {vexlo::JOY_HAT, 3, {{EV_ABS, ABS_HAT0X, -1}}},
      {vexlo::JOY_B_7, 1, {{EV_ABS, ABS_Z, 255}}},     {vexlo::JOY_B_10, 1, {{EV_KEY, BTN_START, 1}}},
      {vexlo::JOY_B_12, 1, {{EV_KEY, BTN_THUMBR, 1}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Vexon_PostBtnMSG(c.field, c.value), 0);
    std::vector<Event> expected = c.events;
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    ASSERT_TRUE(ReadFrame(events.get(), &frame)) << c.field;
    EXPECT_EQ(ToText(frame), ToText(expected)) << c.field << " " << c.value;
  }
  // The throttle has no counterpart on the gamepad.
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_THROTTLE, 50), 0);
  EXPECT_TRUE(Silent(events.get()));
}

// A game plays a rumble and closes its handle with the effect still
// uploaded: the kernel then asks the pad to erase it and holds the close()
// until it is answered.
TEST_F(UinputGamepad, AGamesRumbleIsHeardAndItsCloseNeverWaits) {
  const auto opened = std::chrono::steady_clock::now();
  {
    Fd game(open(node_.c_str(), O_RDWR));
    ASSERT_TRUE(game.ok());
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = -1;
    effect.u.rumble.strong_magnitude = 0xC000;
    effect.u.rumble.weak_magnitude = 0x4000;
    effect.replay.length = 1000;
    ASSERT_EQ(ioctl(game.get(), EVIOCSFF, &effect), 0);
    input_event play{};
    play.type = EV_FF;
    play.code = static_cast<uint16_t>(effect.id);
    play.value = 1;
    ASSERT_EQ(write(game.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    EXPECT_TRUE(RumbleHeard("1 49152 16384 1000"));
    play.value = 0;
    ASSERT_EQ(write(game.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    EXPECT_TRUE(RumbleHeard("1 0 0 0"));
    play.value = 1;
    ASSERT_EQ(write(game.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    EXPECT_TRUE(RumbleHeard("1 49152 16384 1000"));
    const auto closing = std::chrono::steady_clock::now();
    game = Fd();  // closed with the effect uploaded and playing
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(10));
  {
    std::lock_guard<std::mutex> lock(g_rumbleLock);
    EXPECT_EQ(g_rumbles.back(), "1 0 0 0");  // the erase stopped what played
  }
}

// JOY_B_12 starts the probe, which opens force-feedback controllers: ours
// offers force feedback too, but has other ids, so the probe neither takes
// it, nor waits, nor ends the process.
TEST_F(UinputGamepad, TheForceFeedbackProbeLeavesOurGamepadBe) {
  Fd game(open(node_.c_str(), O_RDWR));  // a game holding an effect meanwhile
  ASSERT_TRUE(game.ok());
  ff_effect effect{};
  effect.type = FF_RUMBLE;
  effect.id = -1;
  effect.u.rumble.strong_magnitude = 0x8000;
  ASSERT_EQ(ioctl(game.get(), EVIOCSFF, &effect), 0);
  vexlo::LostDeviceCount.store(0);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_B_12, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // The log's Chinese lines are GBK: look for their ASCII tails. Creating
  // the device failed (no joystick of the driver's ids); nothing was polled.
  const std::string log = ReadText("qzvlog.log");
  EXPECT_NE(log.find(" - in CDIJoystick::Initialise"), std::string::npos) << log;
  EXPECT_EQ(log.find("PollDevice"), std::string::npos) << log;
  EXPECT_EQ(log.find("CJoystick 1x"), std::string::npos) << log;
}

TEST_F(UinputGamepad, PadsTwoToFourAreGamepadsOfTheirOwnAndLetGoWhenClosed) {
  Fd one(open(node_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(Vexon_OpenPad(1), VEXON_BAD_INDEX);
  EXPECT_EQ(Vexon_OpenPad(5), VEXON_BAD_INDEX);
  EXPECT_EQ(Vexon_PadKind(2), VEXON_PAD_NONE);
  EXPECT_EQ(Vexon_PostPadMSG(2, nullptr, 0), VEXON_NOT_STARTED);  // not opened
  ASSERT_EQ(Vexon_OpenPad(2), 0);
  ASSERT_EQ(Vexon_OpenPad(4), 0);
  EXPECT_EQ(Vexon_PadKind(2), VEXON_PAD_GAMEPAD);
  const std::string node2 = WaitForEventNode(std::string(kName) + " 2");
  ASSERT_FALSE(node2.empty());
  ASSERT_FALSE(WaitForEventNode(std::string(kName) + " 4").empty());
  Fd two(open(node2.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(two.ok());
  input_id id{};
  ASSERT_EQ(ioctl(two.get(), EVIOCGID, &id), 0);
  EXPECT_EQ(id.vendor, 0x045e);
  EXPECT_EQ(id.product, 0x028e);

  BtnMsgRecord b2{};
  b2.index = vexlo::JOY_B_2;
  b2.value = 1;
  ASSERT_EQ(Vexon_PostPadMSG(2, &b2, 1), 0);
  std::vector<Event> frame;
  ASSERT_TRUE(ReadFrame(two.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, BTN_B, 1}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_TRUE(Silent(one.get()));  // pad 1 felt nothing

  // A game's rumble on pad 2 is pad 2's.
  {
    Fd game(open(node2.c_str(), O_RDWR));
    ASSERT_TRUE(game.ok());
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = -1;
    effect.u.rumble.weak_magnitude = 0x1234;
    effect.replay.length = 200;
    ASSERT_EQ(ioctl(game.get(), EVIOCSFF, &effect), 0);
    input_event play{};
    play.type = EV_FF;
    play.code = static_cast<uint16_t>(effect.id);
    play.value = 1;
    ASSERT_EQ(write(game.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    EXPECT_TRUE(RumbleHeard("2 0 4660 200"));
  }

  // Closing lets B go, and a reader gets the release before the pad goes.
  int32_t closed = -1;
  std::thread closing([&] { closed = Vexon_ClosePad(2); });
  const bool released = ReadFrame(two.get(), &frame);
  closing.join();
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(released);
  // The game's own EV_FF writes (play, and the stop at its close) reach every
  // reader of the node too.
  frame.erase(std::remove_if(frame.begin(), frame.end(), [](const Event& e) { return e.type == EV_FF; }), frame.end());
  EXPECT_EQ(ToText(frame), ToText({{EV_KEY, BTN_B, 0}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_TRUE(WaitFor([&] { return EventNodeNamed(std::string(kName) + " 2").empty(); }, 3000));
  EXPECT_EQ(Vexon_PadKind(2), VEXON_PAD_NONE);
  EXPECT_EQ(Vexon_PostPadMSG(2, &b2, 1), VEXON_NOT_STARTED);
  // Vexon_Exit takes the rest with it.
  Vexon_Exit();
  EXPECT_TRUE(WaitFor([&] { return EventNodeNamed(std::string(kName) + " 4").empty(); }, 3000));
  EXPECT_TRUE(WaitFor([&] { return EventNodeNamed(kName).empty(); }, 3000));
}

}  // namespace
