// Vexlo's uinput joystick in a real kernel: made by Vexon_Start when no
// hidraw interface fits, seen through evdev and joydev, gone after Vexon_Exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller_fields.h"
#include "kernel_support.h"
#include "vexlo_api.h"

using namespace kernel_test;

namespace {

constexpr char kName[] = "Vexlo Virtual Joystick";

// Bit `bit` of an EVIOCGBIT mask, which the kernel fills as an array of longs: with 64-bit longs
// BTN_TRIGGER (0x120, 288) is bit 32 of word 4.
bool TestBit(const unsigned long* bits, unsigned bit) {
  return (bits[bit / (8 * sizeof(long))] >> (bit % (8 * sizeof(long)))) & 1;
}

// Each test gets a started library and the event node of its joystick in node_. If an ASSERT in
// SetUp fails, gtest skips the test body but still runs TearDown, so the pad kind is put back in
// that case too.
class UinputJoystick : public ::testing::Test {
 protected:
  void SetUp() override {
    EnterFreshFolder("uinput_joystick");
    ASSERT_EQ(Vexon_SetPadKind(VEXON_PAD_JOYSTICK), 0);  // the gamepad is the default
    ASSERT_EQ(Vexon_Start(), 0);
    node_ = WaitForEventNode(kName);
    ASSERT_FALSE(node_.empty()) << ReadText("qzvlog.log");
  }
  void TearDown() override {
    // PostedValuesReadBackThroughEvdevAndJoydev has already called Vexon_Exit by now, so a second
    // call has to be harmless.
    Vexon_Exit();
    Vexon_SetPadKind(VEXON_PAD_GAMEPAD);
  }

  std::string node_;
};

TEST_F(UinputJoystick, ShowsItsNameIdsButtonsAndAxesAndTheLogNamesIt) {
  Fd fd(open(node_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(fd.ok());
  input_id id{};
  ASSERT_EQ(ioctl(fd.get(), EVIOCGID, &id), 0);
  EXPECT_EQ(id.bustype, BUS_USB);
  EXPECT_EQ(id.vendor, 0x0079);
  EXPECT_EQ(id.product, 0x000A);

  unsigned long types[EV_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(0, sizeof types), types), 0);
  for (unsigned type = 0; type <= EV_MAX; ++type) {
    EXPECT_EQ(TestBit(types, type), type == EV_SYN || type == EV_KEY || type == EV_ABS) << "event type " << type;
  }
  unsigned long keys[KEY_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(EV_KEY, sizeof keys), keys), 0);
  for (unsigned code = 0; code <= KEY_MAX; ++code) {
    // BTN_TRIGGER (0x120) to BTN_BASE6 (0x12b) are twelve codes in a row; a missing button fails
    // here as much as an extra one.
    EXPECT_EQ(TestBit(keys, code), code >= BTN_TRIGGER && code <= BTN_BASE6) << "key " << code;
  }
  struct Axis {
    unsigned code;
    int minimum, maximum;
  };
  const Axis axes[] = {{ABS_THROTTLE, -128, 127}, {ABS_X, -128, 127},   {ABS_Y, -128, 127},  {ABS_Z, -128, 127},
                       {ABS_RZ, -128, 127},       {ABS_HAT0X, -1, 1},   {ABS_HAT0Y, -1, 1}};
  unsigned long absBits[ABS_MAX / (8 * sizeof(long)) + 1] = {};
  ASSERT_GE(ioctl(fd.get(), EVIOCGBIT(EV_ABS, sizeof absBits), absBits), 0);
  int announced = 0;
  for (unsigned code = 0; code <= ABS_MAX; ++code) announced += TestBit(absBits, code);
  EXPECT_EQ(announced, 7);
  for (const Axis& axis : axes) {
    input_absinfo info{};
    ASSERT_EQ(ioctl(fd.get(), EVIOCGABS(axis.code), &info), 0) << "axis " << axis.code;
    EXPECT_EQ(info.minimum, axis.minimum) << "axis " << axis.code;
    EXPECT_EQ(info.maximum, axis.maximum) << "axis " << axis.code;
  }
  EXPECT_FALSE(JoystickNodeOf(node_).empty());  // joydev took it as a joystick

  const std::string log = ReadText("qzvlog.log");
  EXPECT_NE(log.find("Failure: Could not find our HID device"), std::string::npos) << log;
  // The newline closes the node name: without it /dev/input/event1 would also match a line that
  // names event12.
  EXPECT_NE(log.find("uinput joystick \"Vexlo Virtual Joystick\" (usb 0079:000a) created: " + node_ + "\n"),
            std::string::npos)
      << log;
}

// Joydev's default scaling of an axis value onto -32767..32767.
int JoydevValue(int fd, int axisIndex, int value) {
  js_corr corr[ABS_CNT] = {};
  // Lies outside the 16-bit range of js_event.value, so a failed ioctl can't pass for a match.
  if (ioctl(fd, JSIOCGCORR, corr) < 0) return -99999;
  const js_corr& c = corr[axisIndex];
  int result;
  // coef[0] and coef[1] bound the dead zone; coef[2] and coef[3] are the slopes below and above
  // it, scaled by 1 << 14. For a range of -1..1 without a flat zone joydev sets 0, 0 and twice 1
  // << 29: the value 1 gives 32768, which the clamp cuts to 32767.
  if (value > c.coef[0]) {
    result = value < c.coef[1] ? 0 : (c.coef[3] * (value - c.coef[1])) >> 14;
  } else {
    result = (c.coef[2] * (value - c.coef[0])) >> 14;
  }
  return result < -32767 ? -32767 : result > 32767 ? 32767 : result;
}

TEST_F(UinputJoystick, PostedValuesReadBackThroughEvdevAndJoydev) {
  // Both readers open before the first post, since evdev hands a reader only what happens after
  // its open. O_NONBLOCK lets the draining loops end when the queue is empty rather than block.
  Fd events(open(node_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(events.ok());
  const std::string jsNode = JoystickNodeOf(node_);
  ASSERT_FALSE(jsNode.empty());
  Fd js(open(jsNode.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(js.ok());
  js_event jsEvent{};
  while (read(js.get(), &jsEvent, sizeof jsEvent) == sizeof jsEvent) {
  }  // the synthetic start-up state
  uint8_t axisMap[ABS_CNT] = {};
  ASSERT_GE(ioctl(js.get(), JSIOCGAXMAP, axisMap), 0);
  // Joydev numbers the axes in rising order of their ABS codes, so ABS_RZ (5) is axis 3 here,
  // after X, Y and Z. Unused entries of axisMap stay 0, the code of ABS_X, but the search stops at
  // the first match.
  auto axisIndex = [&](unsigned code) {
    for (int k = 0; k < ABS_CNT; ++k)
      if (axisMap[k] == code) return k;
    return -1;
  };

  std::vector<Event> frame;
  // The program's first post: hat at rest, Zr at its initial 5.
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_HAT, 4), 0);
  ASSERT_TRUE(ReadFrame(events.get(), &frame));
  // The hat sends nothing, as its centre equals the 0 the device starts with; only Zr differs.
  EXPECT_EQ(ToText(frame), ToText({{EV_ABS, ABS_RZ, 5}, {EV_SYN, SYN_REPORT, 0}}));
  ASSERT_TRUE(WaitFor([&] { return read(js.get(), &jsEvent, sizeof jsEvent) == sizeof jsEvent; }, 2000));
  EXPECT_EQ(jsEvent.number, axisIndex(ABS_RZ));

  struct Case {
    int32_t field, value;
    std::vector<Event> events;  // before SYN_REPORT
  };
  // The order matters: state carries over from case to case, and each lists only what changes
  // against the ones before. Hat 1 after hat 0, for example, sets HAT0X to 1 and also takes HAT0Y
  // from -1 back to 0.
  const Case cases[] = {
      {vexlo::JOY_X, 100, {{EV_ABS, ABS_X, 100}}},
      {vexlo::JOY_X, -128, {{EV_ABS, ABS_X, -128}}},
      {vexlo::JOY_THROTTLE, 127, {{EV_ABS, ABS_THROTTLE, 127}}},
      {vexlo::JOY_Y, -1, {{EV_ABS, ABS_Y, -1}}},
      {vexlo::JOY_Z, 64, {{EV_ABS, ABS_Z, 64}}},
      {vexlo::JOY_Zr, -128, {{EV_ABS, ABS_RZ, -128}}},
      {vexlo::JOY_HAT, 0, {{EV_ABS, ABS_HAT0Y, -1}}},
      {vexlo::JOY_HAT, 1, {{EV_ABS, ABS_HAT0X, 1}, {EV_ABS, ABS_HAT0Y, 0}}},
      {vexlo::JOY_HAT, 2, {{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 1}}},
      {vexlo::JOY_HAT, 3, {{EV_ABS, ABS_HAT0X, -1}, {EV_ABS, ABS_HAT0Y, 0}}},
      {vexlo::JOY_HAT, 4, {{EV_ABS, ABS_HAT0X, 0}}},
      {vexlo::JOY_B_1, 1, {{EV_KEY, BTN_TRIGGER, 1}}},
      {vexlo::JOY_B_2, 1, {{EV_KEY, BTN_THUMB, 1}}},
      {vexlo::JOY_B_6, 1, {{EV_KEY, BTN_PINKIE, 1}}},
      {vexlo::JOY_B_12, 1, {{EV_KEY, BTN_BASE6, 1}}},
      {vexlo::JOY_B_1, 0, {{EV_KEY, BTN_TRIGGER, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " value " + std::to_string(c.value));
    ASSERT_EQ(Vexon_PostBtnMSG(c.field, c.value), 0);
    std::vector<Event> expected = c.events;
    expected.push_back({EV_SYN, SYN_REPORT, 0});
    ASSERT_TRUE(ReadFrame(events.get(), &frame)) << "no frame";
    EXPECT_EQ(ToText(frame), ToText(expected));

    // Joydev: one event per changed field, axes scaled, buttons by number.
    for (const Event& e : c.events) {
      js_event got{};
      ASSERT_TRUE(WaitFor([&] { return read(js.get(), &got, sizeof got) == sizeof got; }, 2000));
      if (e.type == EV_ABS) {
        // An equal type also means the JS_EVENT_INIT bit is clear: this is a live change, not
        // start-up state.
        EXPECT_EQ(got.type, JS_EVENT_AXIS);
        EXPECT_EQ(got.number, axisIndex(e.code));
        EXPECT_EQ(got.value, JoydevValue(js.get(), axisIndex(e.code), e.value));
      } else {
        EXPECT_EQ(got.type, JS_EVENT_BUTTON);
        // Joydev counts these buttons from BTN_JOYSTICK, the same code as BTN_TRIGGER, so
        // BTN_BASE6 (0x12b) is button 11.
        EXPECT_EQ(got.number, e.code - BTN_TRIGGER);
        EXPECT_EQ(got.value, e.value);
      }
    }
  }

  // Two fields in one post: one frame.
  const BtnMsgRecord both[] = {{vexlo::JOY_X, 10, {}}, {vexlo::JOY_B_3, 1, {}}};
  ASSERT_EQ(Vexon_PostMulitBtnMSG(both, 2), 0);
  ASSERT_TRUE(ReadFrame(events.get(), &frame));
  EXPECT_EQ(ToText(frame), ToText({{EV_ABS, ABS_X, 10}, {EV_KEY, BTN_THUMB2, 1}, {EV_SYN, SYN_REPORT, 0}}));
  // Takes out joydev's two events for this post, which would otherwise break the Silent check on
  // js below.
  while (read(js.get(), &jsEvent, sizeof jsEvent) == sizeof jsEvent) {
  }

  // A report equal to the last one sends nothing, nor does a hat value that
  // centres it as 4 did.
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_X, 10), 0);
  ASSERT_EQ(Vexon_PostMulitBtnMSG(nullptr, 0), 0);
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_HAT, 9), 0);
  // One check serves all three posts, as an event from any of them would still be waiting in the
  // queue.
  EXPECT_TRUE(Silent(events.get()));
  EXPECT_TRUE(Silent(js.get()));

  // After Vexon_Exit the device is gone: reads fail and the node goes.
  Vexon_Exit();
  input_event ev{};
  EXPECT_TRUE(WaitFor([&] { return read(events.get(), &ev, sizeof ev) < 0 && errno == ENODEV; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return EventNodeNamed(kName).empty(); }, 2000));
  EXPECT_TRUE(WaitFor([&] { return access(node_.c_str(), F_OK) != 0; }, 2000));
}

// A user who may not open /dev/uinput learns why and what to do, in the log
// and on standard error; the library still starts.
TEST(UinputJoystickAccess, RefusedAccessIsExplainedInTheLogAndOnStandardError) {
  const std::string folder = EnterFreshFolder("uinput_access");
  ASSERT_EQ(chmod("/dev/uinput", 0600), 0);
  // Giving up root can't be undone, so it happens in a process of its own and the test program
  // keeps its rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = open((folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(err, 2);
    // The group goes first: once the uid is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    Vexon_Start();
    const int posted = Vexon_PostBtnMSG(vexlo::JOY_X, 1);
    Vexon_Exit();
    // _exit skips the exit handlers and the buffered output that fork copied from the test
    // program. Status 3 means the ids could not be changed, 4 that the post was refused, though it
    // must succeed even without a device.
    _exit(posted == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = ReadText(folder + "/qzvlog.log");
  const std::string err = ReadText(folder + "/stderr.txt");
  for (const std::string& text : {log, err}) {
    EXPECT_NE(text.find("cannot open /dev/uinput (Permission denied)"), std::string::npos) << text;
    EXPECT_NE(text.find("packaging/linux/70-tavix-uinput.rules"), std::string::npos) << text;
    EXPECT_NE(text.find("usermod -aG tavix"), std::string::npos) << text;
    EXPECT_EQ(text.find("-aG input"), std::string::npos) << text;  // input's members would type as root
  }
  EXPECT_NE(log.find("start QZV success"), std::string::npos) << log;
  EXPECT_TRUE(EventNodeNamed(kName).empty());
}

}  // namespace
