// The library with the platform's own backends (SetupAPI and DirectInput on
// Windows, hidraw and evdev on Linux) on a machine without the virtual
// joystick: the search runs, finds nothing fitting, and posts still succeed.
#include <gtest/gtest.h>

#include <algorithm>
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
  const std::string failure = "|Failure: Could not find our HID device \n\n";
  const std::string success = "|start QZV success\n";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  const size_t failed = text.find(failure, head.size());
  ASSERT_NE(failed, std::string::npos) << text;
  ASSERT_GE(text.size(), success.size());
  EXPECT_EQ(text.substr(text.size() - success.size()), success) << text;
  // Then the fallback: on Linux one line on the uinput joystick (made, or why
  // not), on Windows none.
  const std::string fallback = text.substr(failed + failure.size(), text.size() - success.size() - failed - failure.size());
#ifdef _WIN32
  EXPECT_EQ(fallback, "");
#else
  EXPECT_EQ(fallback.rfind("|uinput", 0), 0u) << text;
  EXPECT_EQ(std::count(fallback.begin(), fallback.end(), '\n'), 1) << text;
#endif

  // Between them only what the search says of interfaces that do not fit.
  std::istringstream middle(text.substr(head.size(), failed - head.size()));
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
