// The force-feedback probe on evdev against a real kernel device: a uinput
// controller with the virtual joystick's ids that offers FF_RUMBLE and answers
// every upload and erase request, as such a device must.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "controller_fields.h"
#include "ff_probe.h"
#include "kernel_support.h"
#include "vexlo_api.h"

using namespace kernel_test;

namespace {

constexpr char kName[] = "kernel test rumble pad";

class RumblePad {
 public:
  RumblePad() : fd_(open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (!fd_.ok()) return;
    const int fd = fd_.get();
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_KEYBIT, BTN_TRIGGER);
    ioctl(fd, UI_SET_EVBIT, EV_ABS);
    ioctl(fd, UI_SET_EVBIT, EV_FF);
    ioctl(fd, UI_SET_FFBIT, FF_RUMBLE);
    for (unsigned code : {ABS_X, ABS_Y}) {
      uinput_abs_setup abs{};
      abs.code = static_cast<uint16_t>(code);
      abs.absinfo.minimum = -32768;
      abs.absinfo.maximum = 32767;
      abs.absinfo.value = code == ABS_X ? 16384 : 0;
      ioctl(fd, UI_SET_ABSBIT, code);
      ioctl(fd, UI_ABS_SETUP, &abs);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x0079;
    setup.id.product = 0x000A;
    setup.ff_effects_max = 4;
    std::snprintf(setup.name, sizeof setup.name, "%s", kName);
    created_ = ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (created_) answerer_ = std::thread([this] { Answer(); });
  }
  ~RumblePad() {
    stop_ = true;
    if (answerer_.joinable()) answerer_.join();
    if (created_) ioctl(fd_.get(), UI_DEV_DESTROY);
  }
  bool created() const { return created_; }
  int uploads() const { return uploads_; }
  int erases() const { return erases_; }

 private:
  // The kernel waits for each request's answer, and a client's close() with
  // its effects still uploaded waits for the erase answers.
  void Answer() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      input_event ev{};
      if (read(fd_.get(), &ev, sizeof ev) != sizeof ev || ev.type != EV_UINPUT) continue;
      if (ev.code == UI_FF_UPLOAD) {
        uinput_ff_upload upload{};
        upload.request_id = ev.value;
        ioctl(fd_.get(), UI_BEGIN_FF_UPLOAD, &upload);
        upload.retval = 0;
        ioctl(fd_.get(), UI_END_FF_UPLOAD, &upload);
        ++uploads_;
      } else if (ev.code == UI_FF_ERASE) {
        uinput_ff_erase erase{};
        erase.request_id = ev.value;
        ioctl(fd_.get(), UI_BEGIN_FF_ERASE, &erase);
        erase.retval = 0;
        ioctl(fd_.get(), UI_END_FF_ERASE, &erase);
        ++erases_;
      }
    }
  }

  Fd fd_;
  bool created_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> uploads_{0}, erases_{0};
  std::thread answerer_;
};

TEST(ForceFeedbackProbe, ReadsTheXAxisOfARumblePadThatAnswersItsRequests) {
  EnterFreshFolder("ff_probe");
  RumblePad pad;
  ASSERT_TRUE(pad.created());
  const std::string node = WaitForEventNode(kName);
  ASSERT_FALSE(node.empty());

  // A game's use: upload a rumble, then close with it still uploaded.
  {
    Fd game(open(node.c_str(), O_RDWR));
    ASSERT_TRUE(game.ok());
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = -1;
    effect.u.rumble.strong_magnitude = 0x8000;
    effect.replay.length = 100;
    ASSERT_EQ(ioctl(game.get(), EVIOCSFF, &effect), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return pad.uploads() == 1; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return pad.erases() == 1; }, 2000));

  // Vexon_Start also makes its own uinput gamepad, which offers force
  // feedback too but has other ids, so it is not what the probe picks.
  ASSERT_EQ(Vexon_Start(), 0);
  ASSERT_FALSE(WaitForEventNode("Tavix Virtual Gamepad").empty());
  vexlo::LostDeviceCount.store(0);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Vexon_PostBtnMSG(vexlo::JOY_B_12, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  Vexon_Exit();
  // 16384 on -32768..32767 is 511 on the probe's -1024..1023.
  const std::string log = ReadText("qzvlog.log");
  EXPECT_NE(log.find("CJoystick 1x 511"), std::string::npos) << log;
  EXPECT_EQ(log.find("Initialise"), std::string::npos) << log;  // no failure line
}

}  // namespace
