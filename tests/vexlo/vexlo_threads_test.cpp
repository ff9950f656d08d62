// Posts from several threads at once: no update is lost, every snapshot is
// written exactly once and in the order it was made, and log entries never
// interleave.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_hid_backend.h"
#include "fake_joystick_backend.h"
#include "library.h"
#include "pad_removal.h"
#include "vexlo_api.h"
#include "vexlo_test_support.h"

using namespace vexlo;

namespace {

void EnterTestFolder() {
  static const auto folder = vexlo_test::EnterFreshFolder("vexlo_threads_test.run");
  (void)folder;
}

TEST(ThreadedPosts, NoUpdateIsLost) {
  EnterTestFolder();
  auto hid = std::make_shared<FakeHidBackend>(std::vector<FakeHidInterface>{FakeHidInterface{}});
  InstallHidBackend(hid);
  InstallJoystickBackend(std::make_shared<FakeJoystickBackend>(FakeJoystickConfig{}));
  ASSERT_EQ(Vexon_Start(), 0);
  vexlo_test::LogWatch log;

  constexpr int kThreads = 4;
  constexpr int kPosts = 300;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPosts; ++i) {
        // Thread t owns axis 1 + t (X, Y, Z, Zr) and button 1 + t.
        BtnMsgRecord records[2] = {};
        records[0].index = 1 + t;
        records[0].value = static_cast<int8_t>(i % 100);
        records[1].index = 6 + t;
        records[1].value = static_cast<int8_t>(i & 1);
        if (Vexon_PostMulitBtnMSG(records, 2) != 0) ++failures[t];
      }
    });
  }
  // Button 12 runs the probe on its own thread meanwhile, outside every lock.
  threads.emplace_back([] {
    for (int i = 0; i < 20; ++i) Vexon_PostBtnMSG(17, (i + 1) & 1);  // ends released
  });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);

  EXPECT_EQ(hid->ReportCount(), static_cast<size_t>(kThreads * kPosts + 20));
  ASSERT_EQ(Vexon_PostMulitBtnMSG(nullptr, 0), 0);
  // Every thread's last values: axes 299 % 100, buttons 1..4 pressed, button 12 released.
  EXPECT_EQ(vexlo_test::Hex(hid->Reports().back().bytes), "00 00 63 63 63 63 f0 00");

  // Each entry is whole: prefix, message and line end together.
  std::istringstream lines(log.Raw());
  std::string line;
  size_t pairs = 0;
  const std::regex entry(R"(\[b1\.3 \d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] DBUG \d+: (MakeMSG Name JOY_\w+  val:0x[0-9a-f]+|.*CDIJoystick::Initialise|)\r?)");
  while (std::getline(lines, line)) {
    if (line.empty() || line == "\r") continue;  // after probe messages ending in a line break
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
    if (line.find("MakeMSG Name") != std::string::npos) ++pairs;
  }
  EXPECT_EQ(pairs, static_cast<size_t>(kThreads * kPosts * 2 + 20));

  EXPECT_EQ(Vexon_Exit(), 0);
  InstallHidBackend(nullptr);
  InstallJoystickBackend(nullptr);
}

// A press posted by one thread (the control connection) and its release
// posted by another (the datagram channel): while the press is still on its
// way to the device, the release must not overtake it, or the button would
// stay pressed.
TEST(ThreadedPosts, ALaterStateNeverOvertakesAnEarlierOneOnTheWayToTheDevice) {
  EnterTestFolder();
  auto hid = std::make_shared<FakeHidBackend>(std::vector<FakeHidInterface>{FakeHidInterface{}});
  InstallHidBackend(hid);
  InstallJoystickBackend(std::make_shared<FakeJoystickBackend>(FakeJoystickConfig{}));
  ASSERT_EQ(Vexon_Start(), 0);

  hid->HoldNextWrite();
  auto press = std::async(std::launch::async, [] { return Vexon_PostBtnMSG(JOY_B_1, 1); });
  const bool held = hid->WaitForHeldWrite(std::chrono::seconds(10));
  EXPECT_TRUE(held) << "the press never reached the device";
  auto release = std::async(std::launch::async, [] { return Vexon_PostBtnMSG(JOY_B_1, 0); });
  // The release either waits behind the press (it must) or, if it can
  // overtake, has done so well within this grace period.
  release.wait_for(std::chrono::milliseconds(300));
  hid->ReleaseHeldWrite();
  EXPECT_EQ(press.get(), 0);
  EXPECT_EQ(release.get(), 0);

  const auto reports = hid->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(vexlo_test::Hex(reports[0].bytes), "00 00 00 00 00 05 10 00");  // pressed
  EXPECT_EQ(vexlo_test::Hex(reports[1].bytes), "00 00 00 00 00 05 00 00");  // released last

  EXPECT_EQ(Vexon_Exit(), 0);
  InstallHidBackend(nullptr);
  InstallJoystickBackend(nullptr);
}

// Pads 2..4 on a fake backend that makes them as devices, as uinput does.
class ExtraPads : public ::testing::Test {
 protected:
  void SetUp() override {
    EnterTestFolder();
    hid_->OfferExtraPads("pad");
    InstallHidBackend(hid_);
    InstallJoystickBackend(std::make_shared<FakeJoystickBackend>(FakeJoystickConfig{}));
    ASSERT_EQ(Vexon_Start(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(Vexon_Exit(), 0);
    SetPadRemovalPauseForTesting(0);
    InstallHidBackend(nullptr);
    InstallJoystickBackend(nullptr);
  }
  std::shared_ptr<FakeHidBackend> hid_ =
      std::make_shared<FakeHidBackend>(std::vector<FakeHidInterface>{FakeHidInterface{}});
};

// A closing pad is at rest at once, and its device goes after the pause on
// the library's own thread: the caller serves every other player's messages
// and must not wait for it. The library's stop waits for it instead.
TEST_F(ExtraPads, ClosingLetsGoAtOnceAndRemovesTheDeviceLater) {
  FakeHidBackend* hid = hid_.get();
  ASSERT_EQ(Vexon_OpenPad(2), 0);
  const size_t open_with_pad = hid->OpenHandleCount();
  BtnMsgRecord press{};
  press.index = JOY_B_1;
  press.value = 1;
  ASSERT_EQ(Vexon_PostPadMSG(2, &press, 1), 0);

  // Long enough that a close waiting for the removal is told apart.
  SetPadRemovalPauseForTesting(2000);
  ASSERT_EQ(Vexon_ClosePad(2), 0);
  EXPECT_EQ(hid->OpenHandleCount(), open_with_pad) << "the close waited for the device's removal";
  EXPECT_EQ(PadRemovalsPending(), 1);
  EXPECT_EQ(Vexon_PadKind(2), VEXON_PAD_NONE);  // gone for posts at once
  std::vector<std::string> pad_reports;
  for (const RecordedReport& report : hid->Reports())
    if (report.path == "pad 2") pad_reports.push_back(vexlo_test::Hex(report.bytes));
  ASSERT_EQ(pad_reports.size(), 3u);  // at rest on opening, pressed, at rest on closing
  EXPECT_NE(pad_reports[1], pad_reports[0]);
  EXPECT_EQ(pad_reports[2], pad_reports[0]);

  // The stop returns once the device is gone.
  EXPECT_EQ(Vexon_Exit(), 0);
  EXPECT_EQ(PadRemovalsPending(), 0);
  EXPECT_EQ(hid->OpenHandleCount(), 0u);
}

// Pads closed one after another are removed in turn by one worker, which a
// later close starts again once it has ended.
TEST_F(ExtraPads, EveryClosedPadIsRemoved) {
  FakeHidBackend* hid = hid_.get();
  const size_t pad_one_only = hid->OpenHandleCount();
  SetPadRemovalPauseForTesting(1);
  for (int round = 0; round < 3; ++round) {
    for (int32_t pad = 2; pad <= 4; ++pad) ASSERT_EQ(Vexon_OpenPad(pad), 0);
    for (int32_t pad = 2; pad <= 4; ++pad) ASSERT_EQ(Vexon_ClosePad(pad), 0);
    FinishPadRemovals();
    EXPECT_EQ(hid->OpenHandleCount(), pad_one_only) << "round " << round;
  }
}

}  // namespace
