// The library with the platform's own backends (SetupAPI and DirectInput on
// Windows, hidraw and evdev on Linux) on a machine without the virtual
// joystick: the search runs, finds nothing fitting, and posts still succeed.
#include <gtest/gtest.h>

#include <sstream>

#include "ff_probe.h"
#include "vexlo_api.h"
#include "vexlo_test_support.h"

namespace {

TEST(SystemBackends, SearchFindsNoVirtualJoystickAndPostsStillSucceed) {
  vexlo_test::EnterFreshFolder("vexlo_system_test.run");
  vexlo_test::LogWatch log;
  ASSERT_EQ(Vexon_Start(), 0);
  const std::string text = log.Text();
  const std::string head = "|start QZV\n|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n";
  const std::string tail = "|Failure: Could not find our HID device \n\n|start QZV success\n";
  ASSERT_GE(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

  // Between them only what the search says of interfaces that do not fit.
  std::istringstream middle(text.substr(head.size(), text.size() - head.size() - tail.size()));
  std::string line;
  while (std::getline(middle, line)) {
    const bool known = line.empty() || line.rfind("|Device Path:", 0) == 0 || line.rfind("|Error: ", 0) == 0 ||
                       line == "|Found a Game Joystick device.. ";
    EXPECT_TRUE(known) << line;
  }

  log.Mark();
  EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 0);
  vexlo::LostDeviceCount.store(0);
  EXPECT_EQ(Vexon_PostBtnMSG(17, 1), 0);  // no force-feedback controller either
  EXPECT_EQ(log.Text(),
            "|MakeMSG Name JOY_HAT  val:0x4\n|MakeMSG Name JOY_B_12  val:0x1\n"
            "|创建设备失败 - in CDIJoystick::Initialise\n\n");
  EXPECT_EQ(Vexon_Exit(), 0);
}

}  // namespace
