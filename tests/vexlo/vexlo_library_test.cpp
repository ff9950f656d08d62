// The library through its exports, with the fake device and the fake input
// system standing in for the virtual joystick: field table and report bytes,
// lifecycle, discovery, report writing, the log file and the force-feedback
// probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_hid_backend.h"
#include "fake_joystick_backend.h"
#include "ff_probe.h"
#include "lib_log.h"
#include "library.h"
#include "platform.h"
#include "vexlo_api.h"
#include "vexlo_test_support.h"

using namespace vexlo;
using vexlo_test::CountOf;
using vexlo_test::Hex;
using vexlo_test::LogWatch;

namespace {

// Drives the exported start, post and exit calls inside the test process and judges them by return
// code, by the report bytes the fake device recorded and by the text added to the log. The fixture
// installs the fakes before starting the library, because the device search runs inside
// Vexon_Start, and exits before taking them away. The rotation and probe fixtures build on it. The
// library's state is global to the process, so a test that loops over cases exits at the end of a
// round to give the next one a fresh device object.
const char kInitialReport[] = "00 00 00 00 00 05 00 00";
// Expected log text has "|" in place of an entry's prefix. A message that itself ends in a line
// break shows up with two, since the log adds its own.
const std::string kLooking = "|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n";
const std::string kFailure = "|Failure: Could not find our HID device \n\n";
const std::string kGame = "|Found a Game Joystick device.. \n\n";
// Two entries in one string: the joystick is accepted, then the control request is announced.
const std::string kChosen = "|Found a Kessa quillet Joystick device.. \n\n|...sending control request to our device\n\n";

std::string PathLine(const std::string& path) { return "|Device Path:" + path + "\n"; }

// The default caps describe a joystick that discovery accepts (page 1, usage 4, lengths 8/8/8), so
// a test spells out caps just where they should differ.
FakeHidInterface Device(const std::string& path, HidCaps caps = HidCaps{1, 4, 8, 8, 8}) {
  FakeHidInterface item;
  item.path = path;
  item.caps = caps;
  return item;
}

// Fills the bytes beside the value as well, so that the array call can be given the same stray
// upper bytes as the single call. Slot 0x180, for instance, puts 0x80 in the value byte and 0x01
// in the next.
BtnMsgRecord Record(int32_t index, int32_t slot) {
  BtnMsgRecord record{};
  record.index = index;
  std::memcpy(&record.value, &slot, sizeof slot);  // the whole 32-bit value slot (little-endian)
  return record;
}

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The derived fixtures run this set-up again for their own suites. The static makes the folder
    // change happen once per process, so relative names such as qzvlog.log keep meaning the same
    // file while the library may have it open.
    static const auto folder = vexlo_test::EnterFreshFolder("vexlo_library_test.run");
    (void)folder;
  }

  // Exit comes first, so the device is closed while its backend is still installed. A test that
  // has already exited loses nothing, since a second exit also returns 0.
  void TearDown() override {
    Vexon_Exit();
    InstallHidBackend(nullptr);
    InstallJoystickBackend(nullptr);
  }

  // Starts the library on a fake device list (and a fake input system with no
  // controller unless given).
  std::shared_ptr<FakeHidBackend> Start(std::vector<FakeHidInterface> devices,
                                        FakeJoystickConfig joysticks = FakeJoystickConfig{}) {
    // New fakes for each call, so recorded reports and counters begin at zero. The fixture shares
    // ownership, which keeps the records readable after Vexon_Exit.
    hid_ = std::make_shared<FakeHidBackend>(std::move(devices));
    joysticks_ = std::make_shared<FakeJoystickBackend>(std::move(joysticks));
    InstallHidBackend(hid_);
    InstallJoystickBackend(joysticks_);
    // Start reports success even when the search finds no device; what was found has to be read
    // from the log or from the fake.
    EXPECT_EQ(Vexon_Start(), 0);
    return hid_;
  }

  // Calling back() on an empty list would be undefined, so a missing report becomes the word
  // "none" and fails the comparison with readable text.
  std::string LastReport() {
    auto reports = hid_->Reports();
    return reports.empty() ? std::string("none") : Hex(reports.back().bytes);
  }

  std::shared_ptr<FakeHidBackend> hid_;
  std::shared_ptr<FakeJoystickBackend> joysticks_;
};

// ---- field table and report bytes ----

struct FieldCase {
  // Valid fields are 0 to 18: five axes, the hat, twelve buttons from 6 to 17, and JOY_VIB.
  int32_t index;
  int32_t slot;         // the 32-bit value slot as the caller fills it
  // 0 is accepted, 1 an unknown index, 2 a value outside the field's range.
  int32_t code;
  // Null in rejected rows, which must leave no log entry and no report.
  const char* logged;   // "NAME  val:0x.." for an accepted pair
  const char* report;   // the report written right after start, for code 0
};

// Only the low byte of the slot counts, read as signed: 0x7F01 is logged as 0x1, and 0x180 as
// 0xffffff80. The range check comes after that cut, so hat 0x104 passes as 4 while 0x110 fails as
// 16. Buttons 1 to 4 sit in the high half of byte 6 beside the hat, buttons 5 to 12 in byte 7.
// Byte 5 reads 05 until JOY_Zr is set, and JOY_VIB accepts 0 and -1 without changing the report.
const FieldCase kFieldCases[] = {
    {0, 127, 0, "JOY_THROTTLE  val:0x7f", "00 7f 00 00 00 05 00 00"},
    {0, -128, 0, "JOY_THROTTLE  val:0xffffff80", "00 80 00 00 00 05 00 00"},
    {0, -1, 0, "JOY_THROTTLE  val:0xffffffff", "00 ff 00 00 00 05 00 00"},
    {1, -128, 0, "JOY_X  val:0xffffff80", "00 00 80 00 00 05 00 00"},
    {1, 127, 0, "JOY_X  val:0x7f", "00 00 7f 00 00 05 00 00"},
    {1, -1, 0, "JOY_X  val:0xffffffff", "00 00 ff 00 00 05 00 00"},
    {1, 0x180, 0, "JOY_X  val:0xffffff80", "00 00 80 00 00 05 00 00"},
    {1, 0x7F01, 0, "JOY_X  val:0x1", "00 00 01 00 00 05 00 00"},
    {2, 127, 0, "JOY_Y  val:0x7f", "00 00 00 7f 00 05 00 00"},
    {2, -128, 0, "JOY_Y  val:0xffffff80", "00 00 00 80 00 05 00 00"},
    {3, -1, 0, "JOY_Z  val:0xffffffff", "00 00 00 00 ff 05 00 00"},
    {3, 127, 0, "JOY_Z  val:0x7f", "00 00 00 00 7f 05 00 00"},
    {4, -128, 0, "JOY_Zr  val:0xffffff80", "00 00 00 00 00 80 00 00"},
    {4, 0, 0, "JOY_Zr  val:0x0", "00 00 00 00 00 00 00 00"},
    {5, 15, 0, "JOY_HAT  val:0xf", "00 00 00 00 00 05 0f 00"},
    {5, 0, 0, "JOY_HAT  val:0x0", kInitialReport},
    {5, 4, 0, "JOY_HAT  val:0x4", "00 00 00 00 00 05 04 00"},
    {5, 0x104, 0, "JOY_HAT  val:0x4", "00 00 00 00 00 05 04 00"},
    {5, 16, 2, nullptr, nullptr},
    {5, -1, 2, nullptr, nullptr},
    {5, 0x110, 2, nullptr, nullptr},
    {6, 1, 0, "JOY_B_1  val:0x1", "00 00 00 00 00 05 10 00"},
    {7, 1, 0, "JOY_B_2  val:0x1", "00 00 00 00 00 05 20 00"},
    {8, 1, 0, "JOY_B_3  val:0x1", "00 00 00 00 00 05 40 00"},
    {9, 1, 0, "JOY_B_4  val:0x1", "00 00 00 00 00 05 80 00"},
    {10, 1, 0, "JOY_B_5  val:0x1", "00 00 00 00 00 05 00 01"},
    {11, 1, 0, "JOY_B_6  val:0x1", "00 00 00 00 00 05 00 02"},
    {12, 1, 0, "JOY_B_7  val:0x1", "00 00 00 00 00 05 00 04"},
    {13, 1, 0, "JOY_B_8  val:0x1", "00 00 00 00 00 05 00 08"},
    {14, 1, 0, "JOY_B_9  val:0x1", "00 00 00 00 00 05 00 10"},
    {15, 1, 0, "JOY_B_10  val:0x1", "00 00 00 00 00 05 00 20"},
    {16, 1, 0, "JOY_B_11  val:0x1", "00 00 00 00 00 05 00 40"},
    {17, 1, 0, "JOY_B_12  val:0x1", "00 00 00 00 00 05 00 80"},
    {17, 0, 0, "JOY_B_12  val:0x0", kInitialReport},
    {8, 2, 2, nullptr, nullptr},
    {6, -1, 2, nullptr, nullptr},
    {16, 0x101, 0, "JOY_B_11  val:0x1", "00 00 00 00 00 05 00 40"},
    {18, 0, 0, "JOY_VIB  val:0x0", kInitialReport},
    {18, -1, 0, "JOY_VIB  val:0xffffffff", kInitialReport},
    {18, 1, 2, nullptr, nullptr},
    {18, -2, 2, nullptr, nullptr},
    {19, 0, 1, nullptr, nullptr},
    {-1, 0, 1, nullptr, nullptr},
    {INT_MIN, 0, 1, nullptr, nullptr},
    {INT_MAX, 1, 1, nullptr, nullptr},
};

TEST_F(LibraryTest, EachFieldAcceptsItsRangeAndPacksIntoTheReport) {
  for (const FieldCase& c : kFieldCases) {
    // The single call and the array call with one record must agree on code, log entry and bytes.
    for (bool single : {true, false}) {
      SCOPED_TRACE(testing::Message() << "index " << c.index << " slot " << c.slot
                                      << (single ? " PostBtnMSG" : " PostMulitBtnMSG"));
      Start({Device("joy")});
      // Created after Start, so the entries of the search stay out of the compared text.
      LogWatch log;
      BtnMsgRecord record = Record(c.index, c.slot);
      int32_t code = single ? Vexon_PostBtnMSG(c.index, c.slot) : Vexon_PostMulitBtnMSG(&record, 1);
      EXPECT_EQ(code, c.code);
      const std::string text = log.Text();
      if (c.code == 0) {
        // Counts the MakeMSG entries instead of comparing the whole text, because pressing button
        // 12 also runs the force-feedback probe, which logs its own failure when no controller is
        // present.
        EXPECT_EQ(CountOf(text, "|MakeMSG Name "), 1u) << text;
        EXPECT_NE(text.find(std::string("|MakeMSG Name ") + c.logged + "\n"), std::string::npos) << text;
        // Read straight after the post without waiting: the report has to be written by the time
        // the call returns. The assertion also stops before a missing report is compared.
        ASSERT_EQ(hid_->ReportCount(), 1u);
        EXPECT_EQ(LastReport(), c.report);
      } else {
        EXPECT_EQ(text, "");
        EXPECT_EQ(hid_->ReportCount(), 0u);
      }
      // Without this exit the next Start would be a repeated start, which keeps the old device
      // object. That object carries the fields set so far and is tied to the earlier fake.
      Vexon_Exit();
    }
  }
}

TEST_F(LibraryTest, ReportCarriesEveryFieldSetSoFar) {
  Start({Device("joy")});
  const BtnMsgRecord both[] = {Record(JOY_B_1, 1), Record(JOY_HAT, 4)};
  EXPECT_EQ(Vexon_PostMulitBtnMSG(both, 2), 0);
  ASSERT_EQ(hid_->ReportCount(), 1u);  // one report per call, however many records
  // Button 1 is 0x10 and hat 4 is 0x04; they share byte 6 as 0x14.
  EXPECT_EQ(LastReport(), "00 00 00 00 00 05 14 00");

  EXPECT_EQ(Vexon_PostBtnMSG(JOY_Y, -2), 0);
  EXPECT_EQ(LastReport(), "00 00 00 fe 00 05 14 00");

  // Records are applied in array order, so the later of two for the same field wins: 20, which is
  // 0x14 in byte 1.
  const BtnMsgRecord sameField[] = {Record(JOY_THROTTLE, 10), Record(JOY_THROTTLE, 20)};
  EXPECT_EQ(Vexon_PostMulitBtnMSG(sameField, 2), 0);
  EXPECT_EQ(LastReport(), "00 14 00 fe 00 05 14 00");

  EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_1, 0), 0);
  // Releasing the button clears its own bit alone: 0x14 becomes 0x04 and the hat stays at 4.
  EXPECT_EQ(LastReport(), "00 14 00 fe 00 05 04 00");
  // Byte 0 is the report id and stays 0 whatever fields are set.
  for (const RecordedReport& r : hid_->Reports()) EXPECT_EQ(r.bytes[0], 0);
}

TEST_F(LibraryTest, ABadRecordStopsTheCallKeepsEarlierRecordsAndWritesNothing) {
  Start({Device("joy")});
  LogWatch log;
  // Index 20 is unknown. The hat before it is applied and logged, while the JOY_X record behind it
  // is never reached, which the zero in byte 2 of the later report confirms.
  const BtnMsgRecord records[] = {Record(JOY_HAT, 4), Record(20, 1), Record(JOY_X, 9)};
  EXPECT_EQ(Vexon_PostMulitBtnMSG(records, 3), 1);
  EXPECT_EQ(hid_->ReportCount(), 0u);
  EXPECT_EQ(log.Text(), "|MakeMSG Name JOY_HAT  val:0x4\n");

  // The same rule for a bad value: button 2 is kept although the hat value 16 ends the call with
  // code 2.
  const BtnMsgRecord badValue[] = {Record(JOY_B_2, 1), Record(JOY_HAT, 16)};
  EXPECT_EQ(Vexon_PostMulitBtnMSG(badValue, 2), 2);
  EXPECT_EQ(hid_->ReportCount(), 0u);

  // Count 0 applies nothing and writes the current state, earlier records included.
  EXPECT_EQ(Vexon_PostMulitBtnMSG(records, 0), 0);
  // With a count of zero or below the array isn't read, so a null pointer is accepted here.
  EXPECT_EQ(Vexon_PostMulitBtnMSG(nullptr, -3), 0);
  ASSERT_EQ(hid_->ReportCount(), 2u);
  // 0x24 joins hat 4 from the first failed call and button 2 (0x20) from the second.
  EXPECT_EQ(LastReport(), "00 00 00 00 00 05 24 00");

  // A missing array with a positive count reads nothing.
  EXPECT_EQ(Vexon_PostMulitBtnMSG(nullptr, 2), 1);
  EXPECT_EQ(hid_->ReportCount(), 2u);
}

// ---- lifecycle ----

TEST_F(LibraryTest, PostsOutsideStartAndExitReturnNotStarted) {
  Start({Device("joy")});
  EXPECT_EQ(Vexon_Exit(), 0);
  EXPECT_EQ(hid_->OpenHandleCount(), 0u);  // exit closes the device
  // Begins after the exit, so any entry made by the refused posts or by the second exit would show
  // up.
  LogWatch log;
  const BtnMsgRecord record = Record(JOY_HAT, 4);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_HAT, 4), 3);
  EXPECT_EQ(Vexon_PostMulitBtnMSG(&record, 1), 3);
  EXPECT_EQ(Vexon_Exit(), 0);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_X, 1), 3);
  EXPECT_EQ(Vexon_PostBtnMSG(99, 1), 3);  // not started wins over a bad index
  EXPECT_EQ(hid_->ReportCount(), 0u);
  EXPECT_EQ(log.Raw(), "");  // exit writes nothing either
}

TEST_F(LibraryTest, StartAfterExitSearchesAgainAndBeginsFromTheInitialState) {
  // The same fake stays installed across the restart, so its list of opened paths covers both
  // searches.
  auto hid = Start({Device("joy")});
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_X, 100), 0);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_12, 1), 0);
  EXPECT_EQ(Vexon_Exit(), 0);

  EXPECT_EQ(Vexon_Start(), 0);
  EXPECT_EQ(hid->OpenedPaths(), (std::vector<std::string>{"joy", "joy"}));
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_HAT, 4), 0);
  // X = 100 and button 12 are gone and byte 5 is back at its starting 05: field values live no
  // longer than the device object.
  EXPECT_EQ(LastReport(), "00 00 00 00 00 05 04 00");
}

TEST_F(LibraryTest, RepeatedStartKeepsTheDeviceObject) {
  auto hid = Start({Device("joy")});
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_X, 7), 0);
  LogWatch log;
  EXPECT_EQ(Vexon_Start(), 0);
  // No "looking for" entry stands between the two, so the second start did not search again.
  EXPECT_EQ(log.Text(), "|start QZV\n|start QZV success\n");
  EXPECT_EQ(hid->OpenedPaths().size(), 1u);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_Y, 8), 0);
  // X = 7 from before the second start is still there, so the repeated start did not reset the
  // fields.
  EXPECT_EQ(LastReport(), "00 00 07 08 00 05 00 00");
}

// ---- discovery and writing ----

struct DiscoveryCase {
  const char* name;
  std::vector<FakeHidInterface> devices;
  std::string log;  // between "start QZV" and "start QZV success"
  // Path of the interface that is kept, or null when the search ends without one.
  const char* chosen;
  // Successful opens in order, rejected interfaces included. A failed open is missing here even
  // though its path was logged.
  std::vector<std::string> opened;
};

// The two overloads are told apart by the type of the result, so a row can spoil either the
// fetching of the interface detail or the reading of its caps.
FakeHidInterface With(FakeHidInterface item, HidFetchResult fetch) {
  item.fetchResult = fetch;
  return item;
}
FakeHidInterface With(FakeHidInterface item, HidCapsResult caps) {
  item.capsResult = caps;
  return item;
}
FakeHidInterface OpenFails(FakeHidInterface item, uint32_t error) {
  item.openError = error;
  return item;
}

TEST_F(LibraryTest, DiscoveryKeepsTheFirstFittingJoystick) {
  // An interface must have page 1 and usage 4, and its lengths must be 8/8/8 or 9/8/0 as a set;
  // 9/8/8 and 8/8/0 are refused. The "Game Joystick" entry depends on page and usage alone, so it
  // also appears for a joystick refused for its lengths. The path is logged before the open, hence
  // its place ahead of the CreateFile error. After a fit the search stops, so in "two fitting" the
  // path of b is never logged.
  const std::vector<DiscoveryCase> cases = {
      {"nothing present", {}, kLooking + kFailure, nullptr, {}},
      {"8/8/8", {Device("a")}, kLooking + PathLine("a") + kGame + kChosen, "a", {"a"}},
      {"9/8/0", {Device("a", {1, 4, 9, 8, 0})}, kLooking + PathLine("a") + kGame + kChosen, "a", {"a"}},
      {"9/8/8", {Device("a", {1, 4, 9, 8, 8})}, kLooking + PathLine("a") + kGame + kFailure, nullptr, {"a"}},
      {"8/8/0", {Device("a", {1, 4, 8, 8, 0})}, kLooking + PathLine("a") + kGame + kFailure, nullptr, {"a"}},
      {"game pad", {Device("a", {1, 5, 8, 8, 8})}, kLooking + PathLine("a") + kFailure, nullptr, {"a"}},
      {"other page", {Device("a", {0xFF00, 4, 8, 8, 8})}, kLooking + PathLine("a") + kFailure, nullptr, {"a"}},
      {"two fitting", {Device("a"), Device("b", {1, 4, 9, 8, 0})}, kLooking + PathLine("a") + kGame + kChosen, "a",
       {"a"}},
      {"pad then joystick",
       {Device("a", {1, 5, 9, 8, 0}), Device("b")},
       kLooking + PathLine("a") + PathLine("b") + kGame + kChosen,
       "b",
       {"a", "b"}},
      {"open fails",
       {OpenFails(Device("a"), 5), Device("b")},
       kLooking + PathLine("a") + "|Error: CreateFile failed: 5\n\n" + PathLine("b") + kGame + kChosen,
       "b",
       {"b"}},
      {"no detail",
       {With(Device("a"), HidFetchResult::DetailFailed), Device("b")},
       kLooking + "|Error: SetupDiGetInterfaceDeviceDetail failed\n\n" + PathLine("b") + kGame + kChosen,
       "b",
       {"b"}},
      {"no memory for the detail",
       {With(Device("a"), HidFetchResult::AllocFailed)},
       kLooking + "|Error: OpenDeviceInterface: malloc failed\n\n" + kFailure,
       nullptr,
       {}},
      {"no preparsed data",
       {With(Device("a"), HidCapsResult::NoPreparsedData)},
       kLooking + PathLine("a") + "|Error: HidD_GetPreparsedData failed \n\n" + kFailure,
       nullptr,
       {"a"}},
      {"no caps",
       {With(Device("a"), HidCapsResult::CapsFailed), Device("b")},
       kLooking + PathLine("a") + "|Error: HidP_GetCaps failed \n\n" + PathLine("b") + kGame + kChosen,
       "b",
       {"a", "b"}},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Placed before Start here, because the entries of the search are what is being compared.
    LogWatch log;
    auto hid = Start(c.devices);
    EXPECT_EQ(log.Text(), "|start QZV\n" + c.log + "|start QZV success\n");
    EXPECT_EQ(hid->OpenedPaths(), c.opened);
    EXPECT_EQ(hid->OpenHandleCount(), c.chosen != nullptr ? 1u : 0u);  // rejected handles are closed

    // i % 16 runs through the whole hat range, so all 50 posts are valid and must return 0 even
    // when no device was found.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Vexon_PostBtnMSG(JOY_HAT, i % 16), 0);
    EXPECT_EQ(ActiveDevice.load()->QueuedReports(), 0u);  // nothing piles up without a device
    auto reports = hid->Reports();
    if (c.chosen != nullptr) {
      ASSERT_EQ(reports.size(), 50u);
      EXPECT_EQ(reports.front().path, c.chosen);
    } else {
      // Without a device no write is even tried; the posts just update the fields.
      EXPECT_EQ(hid->WriteAttempts(), 0u);
    }
    Vexon_Exit();
  }
}

TEST_F(LibraryTest, UnavailableInterfaceSetEndsTheSearch) {
  auto hid = std::make_shared<FakeHidBackend>(std::vector<FakeHidInterface>{Device("a")});
  // The error must be set before the start, because the search happens there. The log prints it in
  // hexadecimal, so 13 appears as d.
  hid->FailInterfaceSet(13);
  InstallHidBackend(hid);
  LogWatch log;
  EXPECT_EQ(Vexon_Start(), 0);
  EXPECT_EQ(log.Text(), "|start QZV\n|SetupDiGetClassDevs failed: d\n\n|start QZV success\n");
  // The start still leaves a usable library: posts are accepted although no interface was ever
  // opened.
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_X, 1), 0);
  EXPECT_TRUE(hid->OpenedPaths().empty());
}

// The backend's own joystick (uinput on Linux) takes the reports only when
// discovery kept nothing, and goes with the device object.
TEST_F(LibraryTest, FallbackJoystickServesOnlyWhenDiscoveryKeepsNothing) {
  struct Case {
    const char* name;
    std::vector<FakeHidInterface> devices;
    bool setFails;
    const char* written;  // where the reports go
  };
  const Case cases[] = {
      {"nothing present", {}, false, "fallback"},
      {"only a game pad", {Device("a", {1, 5, 8, 8, 8})}, false, "fallback"},
      {"interface set unavailable", {Device("a")}, true, "fallback"},
      {"the virtual joystick", {Device("a")}, false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's Start() would create the fake and run the search in one go, leaving no moment
    // to offer the fallback or fail the interface set, so the steps are done by hand.
    hid_ = std::make_shared<FakeHidBackend>(c.devices);
    hid_->OfferFallback("fallback");
    if (c.setFails) hid_->FailInterfaceSet(13);
    InstallHidBackend(hid_);
    ASSERT_EQ(Vexon_Start(), 0);
    // A fitting interface must keep the fallback from being created at all, not merely from being
    // written to.
    EXPECT_EQ(hid_->FallbackOpens(), std::string(c.written) == "fallback" ? 1u : 0u);
    ASSERT_EQ(Vexon_PostBtnMSG(JOY_X, 100), 0);
    auto reports = hid_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, c.written);
    // X = 100 is 0x64 in byte 2; the fallback gets the same report layout as the real device.
    EXPECT_EQ(Hex(reports[0].bytes), "00 00 64 00 00 05 00 00");
    EXPECT_EQ(Vexon_Start(), 0);  // a repeated start makes no second device
    EXPECT_EQ(hid_->OpenHandleCount(), 1u);
    Vexon_Exit();
    // The fallback's handle is closed by the exit just like that of a found interface.
    EXPECT_EQ(hid_->OpenHandleCount(), 0u);
  }
}

TEST_F(LibraryTest, FailedWriteIsLoggedAndItsSnapshotLost) {
  auto hid = Start({Device("joy")});
  // The log shows this error in hexadecimal, 31 as 0x1f.
  hid->FailWrites(31);
  LogWatch log;
  // A failed write does not reach the caller: the post returns 0 and the log entry is the sole
  // sign of it.
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_X, 1), 0);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_Y, 2), 0);
  EXPECT_EQ(log.Text(),
            "|MakeMSG Name JOY_X  val:0x1\n|SendPressButton  bResult 0x0  getlasterr:0x1f\n"
            "|MakeMSG Name JOY_Y  val:0x2\n|SendPressButton  bResult 0x0  getlasterr:0x1f\n");
  EXPECT_EQ(hid->WriteAttempts(), 2u);

  hid->FailWrites(0);
  EXPECT_EQ(Vexon_PostMulitBtnMSG(nullptr, 0), 0);
  ASSERT_EQ(hid->ReportCount(), 1u);  // failed snapshots are not written again
  // The lost reports had already updated the fields, so the next successful write carries X = 1
  // and Y = 2 together.
  EXPECT_EQ(LastReport(), "00 00 01 02 00 05 00 00");
}

// ---- log file ----

TEST_F(LibraryTest, LogEntriesHaveTheirLayout) {
  // Must exist before the start, since the pattern is anchored to the first entry that the start
  // writes.
  LogWatch log;
  Start({});
  const std::string raw = log.Raw();
#ifdef _WIN32
  const std::string eol = "\r\n";
#else
  const std::string eol = "\n";
#endif
  std::smatch m;
  // The groups are month, day, hour, minute, second, milliseconds and thread id, in that order;
  // the checks below pick them by number.
  const std::regex first(R"(^\[b1\.3 (\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\] DBUG (\d+): start QZV)" + eol);
  ASSERT_TRUE(std::regex_search(raw, m, first)) << raw;
  EXPECT_GE(std::stoi(m[1]), 1);
  EXPECT_LE(std::stoi(m[1]), 12);
  EXPECT_GE(std::stoi(m[2]), 1);
  EXPECT_LE(std::stoi(m[2]), 31);
  EXPECT_LE(std::stoi(m[3]), 23);
  EXPECT_LE(std::stoi(m[4]), 59);
  // 60 is allowed because C calendar time leaves room for a leap second.
  EXPECT_LE(std::stoi(m[5]), 60);
  // The entry carries the id of the thread that called Vexon_Start.
  EXPECT_EQ(std::stoul(m[7]), CurrentThreadId());
  // A message ending in a line break leaves an empty line after it.
  EXPECT_NE(raw.find("DBUG " + m[7].str() + ": Failure: Could not find our HID device " + eol + eol),
            std::string::npos)
      << raw;
  // 17 is the length of "start QZV success", so the log has to end with exactly this entry and one
  // line break.
  EXPECT_EQ(raw.substr(raw.size() - eol.size() - 17), "start QZV success" + eol);
  // 7 is the DBUG level, the highest with a name, so every named level is written by default.
  EXPECT_EQ(LogThreshold.load(), 7);
}

TEST_F(LibraryTest, LogWritesLevelsUpToTheThresholdWithTheirNames) {
  Start({});
  LogWatch log;
  // Runs one step past the threshold: levels 0 to 7 must appear and 8 must be dropped.
  for (int32_t level = 0; level <= 8; ++level) LibLog(level, "level %d", level);
  const std::string tid = std::to_string(CurrentThreadId());
  const char* const names[] = {"EMRG", "ALRT", "CRIT", "ERR ", "WARN", "NOTC", "INFO", "DBUG"};
  const std::string raw = log.Raw();
  for (int level = 0; level <= 7; ++level) {
    EXPECT_NE(raw.find(std::string("] ") + names[level] + " " + tid + ": level " + std::to_string(level)),
              std::string::npos)
        << raw;
  }
  EXPECT_EQ(raw.find("level 8"), std::string::npos);  // above the threshold
  // Each prefix holds one "] " and the messages hold none, so this counts entries: one for each
  // level from 0 to 7.
  EXPECT_EQ(CountOf(raw, "] "), 8u);

  log.Mark();
  // A message of 3002 characters with its brackets must arrive whole, so formatting may not cut it
  // at a smaller buffer size.
  const std::string longText(3000, 'x');
  LibLog(LOG_DBUG, "<%s>", longText.c_str());
  EXPECT_EQ(log.Text(), "|<" + longText + ">\n");
}

TEST_F(LibraryTest, StartAppendsToTheExistingLog) {
  Start({});
  Vexon_Exit();
  const std::string before = vexlo_test::ReadFile("qzvlog.log");
  ASSERT_FALSE(before.empty());
  Start({});
  const std::string after = vexlo_test::ReadFile("qzvlog.log");
  // The old content must remain, byte for byte, as the beginning of the file, which rules out
  // truncation at the second start.
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_GT(after.size(), before.size());
}

// The log's rotation with a limit of a few entries instead of 10 MiB.
class LogRotationTest : public LibraryTest {
 protected:
  // An entry here is close to 50 bytes, so about 40 of them fill the file and a few hundred calls
  // bring several rotations.
  static constexpr uint64_t kLimit = 2000;

  void SetUp() override {
    std::error_code ignored;
    // remove_all instead of remove, because one test puts a folder with a file in it at this name.
    std::filesystem::remove_all(kRotatedLogFileName, ignored);
    // Emptied rather than removed: the library may still hold it open.
    std::ofstream(kLogFileName, std::ios::binary | std::ios::trunc).close();
    SetLogRotateBytes(kLimit);
  }
  void TearDown() override {
    SetLogFileOps(nullptr);
    SetLogRotateBytes(0);
    std::error_code ignored;
    std::filesystem::remove_all(kRotatedLogFileName, ignored);
    // The override replaces the base version, so it has to be called by name; otherwise the
    // library would stay started and the fakes installed.
    LibraryTest::TearDown();
  }

  static std::string Current() { return vexlo_test::ReadFile(kLogFileName); }
  static std::string Rotated() { return vexlo_test::ReadFile(kRotatedLogFileName); }

  // The numbers of the "entry N" messages in `text`, in order; every line
  // must be a whole entry.
  static std::vector<int> Entries(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream lines(text);
    std::string line;
    // The optional \r is for Windows, where getline strips the \n but leaves the \r before it.
    const std::regex entry(R"(\[b1\.3 \d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] DBUG \d+: entry (\d+)\r?)");
    std::smatch m;
    while (std::getline(lines, line)) {
      if (line.find("entry ") == std::string::npos) continue;  // start entries of the fixture
      EXPECT_TRUE(std::regex_match(line, m, entry)) << "torn entry: " << line;
      // After a failed match the result is empty. Skipping it keeps stoi away from a missing group
      // and lets the test go on to report further torn lines.
      if (!m.empty()) numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
  }
};

TEST_F(LogRotationTest, ALogPastTheLimitBecomesTheRotatedFileAndANewOneBegins) {
  {
    // Gives the first rotation an existing file to replace; its text must be gone at the end.
    std::ofstream old(kRotatedLogFileName, std::ios::binary);
    old << "a rotated log of an earlier run\n";
  }
  Start({});
  int rotations = 0;
  uint64_t lastSize = Current().size();
  for (int i = 0; i < 200; ++i) {
    LibLog(LOG_DBUG, "entry %d", i);
    const std::string current = Current();
    // Within one file the size can only grow, so a smaller size means that a new file was begun.
    if (current.size() < lastSize) ++rotations;
    lastSize = current.size();
    // Each entry is on disk when the call returns, in one file or the other.
    const std::vector<int> numbers = Entries(current.empty() ? Rotated() : current);
    ASSERT_FALSE(numbers.empty());
    ASSERT_EQ(numbers.back(), i);
    // The file is rotated in the same call that takes it past the limit, so no caller ever finds
    // it too large afterwards.
    ASSERT_LE(current.size(), kLimit) << "after entry " << i;
  }
  // 200 entries of nearly 50 bytes come to more than 9000 bytes, enough for four rotations; three
  // are asked for to leave room for shorter thread ids.
  EXPECT_GE(rotations, 3);

  // Nothing is lost at the last rotation: the two files hold a run of entries
  // without a gap, ending with the last one.
  const std::string rotated = Rotated();
  EXPECT_GT(rotated.size(), kLimit);
  EXPECT_LT(rotated.size(), kLimit + 100);  // passed by one entry only
  EXPECT_EQ(rotated.find("earlier run"), std::string::npos);
  std::vector<int> numbers = Entries(rotated);
  const std::vector<int> newer = Entries(Current());
  numbers.insert(numbers.end(), newer.begin(), newer.end());
  ASSERT_FALSE(numbers.empty());
  // Counts back from the last entry: with 60 numbers, k = 0 expects 199 - 59 = 140. A gap or a
  // duplicate breaks the sequence.
  for (size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], 199 - int(numbers.size() - 1 - k)) << k;
}

TEST_F(LogRotationTest, StartRotatesALogThatAnEarlierRunLeftPastTheLimit) {
  Start({});
  Vexon_Exit();
  // One byte past the limit, the smallest size that has to be rotated.
  const std::string earlier(kLimit + 1, 'e');
  {
    std::ofstream log(kLogFileName, std::ios::binary | std::ios::trunc);
    log << earlier;
  }
  Start({});
  // An exact match means the start rotated before writing: none of its own entries were added to
  // the old file.
  EXPECT_EQ(Rotated(), earlier);
  const std::string current = Current();
  // Looks for eleven e's in a row, since single ones occur in ordinary log text.
  EXPECT_EQ(current.find('e' + std::string(10, 'e')), std::string::npos);
  EXPECT_NE(current.find("start QZV success"), std::string::npos);
}

// The numbers in `text` run without a gap up to `last`.
void ExpectRunEndingAt(const std::vector<int>& numbers, int last) {
  // A fatal failure leaves just this helper, not the test that called it. A caller that must stop
  // wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_FALSE(numbers.empty());
  for (size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], last - int(numbers.size() - 1 - k)) << k;
}

TEST_F(LogRotationTest, ARenameThatFailsKeepsLoggingIntoTheSameFileUpToTwiceTheLimit) {
  // A folder holding a file cannot be replaced by a file.
  std::filesystem::create_directory(kRotatedLogFileName);
  std::ofstream(std::string(kRotatedLogFileName) + "/keep") << "x";
  Start({});
  int restarts = 0;
  size_t largest = 0;
  // The start's own entries are already in the file, so the first comparison of sizes needs them
  // counted.
  size_t lastSize = Current().size();
  for (int i = 0; i < 300; ++i) {
    LibLog(LOG_DBUG, "entry %d", i);
    const std::string current = Current();
    largest = std::max(largest, current.size());
    const std::vector<int> numbers = Entries(current);
    if (current.size() < lastSize) {
      // Begun afresh only at twice the limit, with a line that says why.
      ++restarts;
      // lastSize is the size before this entry, which adds fewer than 100 bytes. A file of 3960
      // bytes, for example, passes 4000 with an entry of 48.
      EXPECT_GE(lastSize + 100, 2 * kLimit) << "after entry " << i;  // this entry took it past
      EXPECT_NE(current.find("qzvlog.log could not be renamed to qzvlog.log.1: its earlier entries were dropped"),
                std::string::npos)
          << current;
      EXPECT_TRUE(numbers.empty());  // this entry went into the old file
    } else if (restarts == 0) {
      // Until then nothing is dropped: the rename is merely retried.
      ASSERT_EQ(numbers.size(), size_t(i) + 1) << "after entry " << i;
    }
    lastSize = current.size();
    if (!numbers.empty()) {
      ASSERT_NO_FATAL_FAILURE(ExpectRunEndingAt(numbers, i));
    }
  }
  // Twice the limit holds a little over 80 entries, so 300 of them bring about three restarts.
  EXPECT_GE(restarts, 2);
  EXPECT_LE(largest, 2 * kLimit + 100);  // passed by one entry at most
  EXPECT_TRUE(std::filesystem::is_directory(kRotatedLogFileName));

  // Once the way is free, a later entry rotates after all, and nothing is lost.
  const std::vector<int> before = Entries(Current());
  std::filesystem::remove_all(kRotatedLogFileName);
  // Numbering goes on from the loop above. The bound of 400 in the next line ends the wait if no
  // rotation ever comes.
  int last = 299;
  while (!std::filesystem::is_regular_file(kRotatedLogFileName) && last < 400) LibLog(LOG_DBUG, "entry %d", ++last);
  ASSERT_TRUE(std::filesystem::is_regular_file(kRotatedLogFileName));
  // A few more entries make sure the new file has numbered entries of its own to join to the
  // rotated ones.
  for (int k = 0; k < 5; ++k) LibLog(LOG_DBUG, "entry %d", ++last);
  EXPECT_LE(Current().size(), kLimit);
  std::vector<int> numbers = Entries(Rotated());
  const std::vector<int> newer = Entries(Current());
  EXPECT_FALSE(newer.empty());
  numbers.insert(numbers.end(), newer.begin(), newer.end());
  ASSERT_FALSE(numbers.empty());
  // Empty if the last of the 300 entries happened to cause a restart; then there is no earlier
  // entry to look for.
  if (!before.empty()) {
    EXPECT_EQ(numbers.front(), before.front());
  }
  ExpectRunEndingAt(numbers, last);
}

// Opens of the log file that fail on demand; everything else is the platform's.
struct FailingOpens {
  static inline std::atomic<int> appendFailures{0};  // opens for appending still to fail
  static inline std::atomic<int> appendAttempts{0};
  static std::FILE* OpenForAppend(const char* path) {
    // Counts failed and successful opens alike; the test uses the total to notice a rotation and
    // to count the retries.
    ++appendAttempts;
    if (appendFailures.load() > 0) {
      --appendFailures;
      return nullptr;
    }
    return OpenSharedForAppend(path);
  }
  // Only opening for append is replaced; emptying and renaming stay with the platform's functions,
  // so the rename itself still works.
  static inline const LogFileOps ops{OpenForAppend, OpenSharedEmptied, RenameOver};
};

TEST_F(LogRotationTest, AFileThatCannotBeOpenedAfterRotatingIsOpenedAgainAtALaterEntry) {
  Start({});
  // Installed after the start, when the log is already open, so the first attempt counted below is
  // the reopening after a rotation.
  SetLogFileOps(&FailingOpens::ops);
  // Three failures cover the rotating entry r and the entries r + 1 and r + 2; the attempt at r +
  // 3 is the first to succeed.
  FailingOpens::appendFailures.store(3);
  FailingOpens::appendAttempts.store(0);
  int rotatedAfter = -1;
  for (int i = 0; i < 100 && rotatedAfter < 0; ++i) {
    LibLog(LOG_DBUG, "entry %d", i);
    // The first attempt to open marks the entry that caused the rotation.
    if (FailingOpens::appendAttempts.load() > 0) rotatedAfter = i;
  }
  ASSERT_GE(rotatedAfter, 0) << "never rotated";
  EXPECT_TRUE(Current().empty() || Entries(Current()).empty());
  // The rotating entry was written before the file was renamed, so it survives although the new
  // file could not be opened.
  EXPECT_EQ(Entries(Rotated()).back(), rotatedAfter);
  // Each later entry tries again; the fourth open succeeds and logging goes on.
  for (int i = rotatedAfter + 1; i < rotatedAfter + 10; ++i) LibLog(LOG_DBUG, "entry %d", i);
  // Three failures and one success. Once the file is open, the remaining entries use it without
  // opening it again.
  EXPECT_EQ(FailingOpens::appendAttempts.load(), 4);
  const std::vector<int> numbers = Entries(Current());
  ASSERT_FALSE(numbers.empty()) << "logging stopped for good";
  EXPECT_EQ(numbers.front(), rotatedAfter + 3);  // the two entries while it could not be opened are lost
  ExpectRunEndingAt(numbers, rotatedAfter + 9);
}

// ---- force-feedback probe ----

class ProbeTest : public LibraryTest {
 protected:
  // The count belongs to the process and is kept between probes, so a test that drove it to its
  // bound would make the next one give up at once.
  void SetUp() override { LostDeviceCount.store(0); }

  FakeJoystickConfig WithController(int32_t x) {
    FakeJoystickConfig config;
    FakeJoystickDevice device;
    device.x = x;
    config.devices.push_back(device);
    return config;
  }

  // Presses button 12 and checks what every probe outcome shares: result 0,
  // bit 63 set, everything released.
  std::string PressButton12(FakeJoystickConfig config) {
    Start({Device("joy")}, std::move(config));
    LogWatch log;
    EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_12, 1), 0);
    EXPECT_EQ(LastReport(), "00 00 00 00 00 05 00 80");
    FakeJoystickCounters counters = joysticks_->Counters();
    // Compared as pairs rather than with fixed numbers, because some failures come before any
    // device is created.
    EXPECT_EQ(counters.inputsCreated, counters.inputsReleased);
    EXPECT_EQ(counters.devicesCreated, counters.devicesReleased);
    return log.Text();
  }
};

TEST_F(ProbeTest, ReadsTheXAxisOfTheMatchingController) {
  EXPECT_EQ(PressButton12(WithController(-700)), "|MakeMSG Name JOY_B_12  val:0x1\n|CJoystick 1x -700\n");
  FakeJoystickCounters counters = joysticks_->Counters();
  EXPECT_EQ(counters.devicesCreated, 1);
  EXPECT_EQ(counters.rangedTypeIds, (std::vector<uint32_t>{0x102, 0x202}));  // axes only
  // Minimum and maximum for each of the two axes in turn.
  EXPECT_EQ(counters.rangeBounds, (std::vector<int32_t>{-1024, 1023, -1024, 1023}));

  // Each press probes afresh; releasing the button probes nothing.
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_12, 1), 0);
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_12, 0), 0);
  counters = joysticks_->Counters();
  // Two presses make two probes; the release in between adds none.
  EXPECT_EQ(counters.inputsCreated, 2);
  EXPECT_EQ(counters.inputsReleased, 2);
  EXPECT_EQ(counters.devicesReleased, 2);
  EXPECT_EQ(LastReport(), kInitialReport);
}

TEST_F(ProbeTest, ChoosesTheFirstControllerWithTheVirtualJoysticksProduct) {
  FakeJoystickConfig config = WithController(5);
  // Makes the first controller a different product. The other two keep the matching default and
  // differ in x, so the logged 6 shows that the second was taken.
  config.devices.front().productData1 = 0x000B0079;
  FakeJoystickDevice second;
  second.x = 6;
  FakeJoystickDevice third;
  third.x = 7;
  config.devices.push_back(second);
  config.devices.push_back(third);
  EXPECT_EQ(PressButton12(config), "|MakeMSG Name JOY_B_12  val:0x1\n|CJoystick 1x 6\n");
  EXPECT_EQ(joysticks_->Counters().productsSeen, 2);  // enumeration stops at the match
}

TEST_F(ProbeTest, EachFailureIsLoggedAndThePostGoesOn) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so each row carries the
    // one change that makes its probe fail.
    void (*spoil)(FakeJoystickConfig&);
    std::string log;
  };
  const std::string pressed = "|MakeMSG Name JOY_B_12  val:0x1\n";
  const std::vector<Case> cases = {
      {"no controller", [](FakeJoystickConfig& c) { c.devices.clear(); },
       "|创建设备失败 - in CDIJoystick::Initialise\n\n"},
      {"other product", [](FakeJoystickConfig& c) { c.devices.front().productData1 = 0x00790079; },
       "|创建设备失败 - in CDIJoystick::Initialise\n\n"},
      {"no input system", [](FakeJoystickConfig& c) { c.createInputFails = true; },
       "|Create 失败 - in CDIJoystick::Initialise\n\n"},
      {"enumeration", [](FakeJoystickConfig& c) { c.enumDevicesFails = true; },
       "|枚举设备失败 - in CDIJoystick::Initialise\n\n"},
      {"device", [](FakeJoystickConfig& c) { c.createDeviceFails = true; },
       "|创建设备失败 - in CDIJoystick::Initialise\n\n"},
      {"data format", [](FakeJoystickConfig& c) { c.dataFormatFails = true; },
       "|设置数据格式失败 - in CDIJoystick::Initialise\n\n"},
      {"objects", [](FakeJoystickConfig& c) { c.enumObjectsFails = true; },
       "|枚举对象失败 - in CDIJoystick::Initialise\n\n"},
      {"axis range", [](FakeJoystickConfig& c) { c.rangeFailsForTypeId = 0x102; },
       "|设置轴范围失败 - in CDIJoystick::EnumObjectsCallback\n\n|CJoystick 1x 33\n"},
      {"state read", [](FakeJoystickConfig& c) { c.getStateFails = true; }, ""},
      {"poll fails, acquire fails", [](FakeJoystickConfig& c) {
         c.pollFails = true;
         // The first result serves the acquire during initialisation, the second the attempt to
         // regain the device after the failed poll. That attempt fails without being a lost
         // device, so nothing is logged about it, and x appears as 0 instead of 33 because no
         // state was read.
         c.acquireScript = {AcquireResult::Ok, AcquireResult::Failed};
       },
       "|CJoystick 1x 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJoystickConfig config = WithController(33);
    c.spoil(config);
    // The MakeMSG entry comes first and the post succeeds in every row. The axis range row still
    // logs x = 33, so that failure does not end the probe, while a failed state read leaves no
    // entry at all.
    EXPECT_EQ(PressButton12(config), pressed + c.log);
    if (std::string(c.name) == "axis range") {
      EXPECT_TRUE(joysticks_->Counters().rangedTypeIds.empty());  // the enumeration stopped there
    }
    Vexon_Exit();
  }
}

TEST_F(ProbeTest, LostDeviceGivesUpAfterTheBoundAndThePostGoesOn) {
  // No pause between retries, so that the 31 rounds take no real time.
  SetLostDeviceRetryPause(0);
  FakeJoystickConfig config = WithController(12);
  config.pollFails = true;
  // With no script given, this is the answer to each acquire, so the device never comes back and
  // just the bound can end the loop.
  config.acquireAfterScript = AcquireResult::InputLost;
  const std::string lost = "|丢失设备，轮循失败 - in CJoystick::PollDevice\n\n";
  const std::string givenUp = "|丢失设备次数过多，放弃轮循 - in CJoystick::PollDevice\n\n";

  const std::string text = PressButton12(config);
  EXPECT_EQ(CountOf(text, lost), 31u);
  EXPECT_EQ(CountOf(text, givenUp), 1u);
  // Giving up ends the probe without an x line, unlike the failed acquire in the table above,
  // which still logs x as 0.
  EXPECT_EQ(text.find("CJoystick 1x"), std::string::npos);
  EXPECT_EQ(LostDeviceCount.load(), 31);

  // The count is kept: the next probe of a lost device gives up at once.
  LogWatch log;
  EXPECT_EQ(Vexon_PostBtnMSG(JOY_B_12, 1), 0);
  // The count already stands at 31, so the notice of giving up comes without another "lost" entry
  // before it.
  EXPECT_EQ(log.Text(), "|MakeMSG Name JOY_B_12  val:0x1\n" + givenUp);
}

TEST_F(ProbeTest, ARegainedDeviceResetsTheLostCount) {
  FakeJoystickConfig config = WithController(40);
  config.pollFails = true;
  // Initialise's acquire, then lost, lost, back.
  config.acquireScript = {AcquireResult::Ok, AcquireResult::InputLost, AcquireResult::InputLost, AcquireResult::Ok};
  // Starts above zero to tell a reset from a count that never moved: 5 goes to 6 and 7 with the
  // two losses, then to 0 when the device is back.
  LostDeviceCount.store(5);
  const std::string lost = "|丢失设备，轮循失败 - in CJoystick::PollDevice\n\n";
  // Regaining the device does not read its state in the same press, so x is logged as 0 and not as
  // 40.
  EXPECT_EQ(PressButton12(config), "|MakeMSG Name JOY_B_12  val:0x1\n" + lost + lost + "|CJoystick 1x 0\n");
  EXPECT_EQ(LostDeviceCount.load(), 0);
}

}  // namespace
