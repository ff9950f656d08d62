// The Linux backend: report descriptors read as HidP_GetCaps would sum them
// up, and discovery and writing against a stand-in for sysfs and /dev.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fake_joystick_backend.h"
#include "hid_backend_linux.h"
#include "hid_descriptor.h"
#include "joystick_backend_linux.h"
#include "vexlo_api.h"
#include "vexlo_test_support.h"

using namespace vexlo;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Generic Desktop / Joystick, 7 data bytes in, out and feature: 8/8/8.
const Bytes kJoystick888 = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02,
                            0x91, 0x02, 0xB1, 0x02, 0xC0};
// 8 bytes in, 7 out, no feature: 9/8/0; the axes sit in a physical collection.
const Bytes kJoystick980 = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x30, 0x15, 0x81,
                            0x25, 0x7F, 0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0xC0, 0x75, 0x08, 0x95, 0x03,
                            0x81, 0x02, 0x95, 0x07, 0x91, 0x02, 0xC0};
// The same items as kJoystick888 except for usage 0x05 in place of 0x04. The lengths are 8/8/8 as
// well, so the usage alone tells the two apart.
const Bytes kGamePad = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02,
                        0x91, 0x02, 0xB1, 0x02, 0xC0};

struct DescriptorCase {
  const char* name;
  Bytes bytes;
  bool ok;
  // In order: usage page, usage, then input, output and feature lengths. A length counts one byte
  // for the report id even when the descriptor declares no ids, so 7 data bytes give 8; a kind of
  // report that is absent stays 0. Not looked at when ok is false.
  HidCaps caps;
};

TEST(ReportDescriptor, SumsUpTheFirstTopLevelCollection) {
  // In the push and pop case the size goes from 8 bits to 1 and back, so 7 fields make 7 bytes and
  // a length of 8; without the restore it would be 2. The long item states 2 data bytes, which
  // must be skipped along with its header for the next item to be read correctly. The truncated
  // item 0x26 promises 2 data bytes and has one.
  const std::vector<DescriptorCase> cases = {
      {"joystick 8/8/8", kJoystick888, true, {1, 4, 8, 8, 8}},
      {"joystick 9/8/0", kJoystick980, true, {1, 4, 9, 8, 0}},
      {"game pad", kGamePad, true, {1, 5, 8, 8, 8}},
      // Report ids 1 (3 bytes) and 2 (5 bytes): the longest plus the id byte.
      {"report ids",
       {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0x85, 0x02, 0x95, 0x05,
        0x81, 0x02, 0xC0},
       true,
       {1, 4, 6, 0, 0}},
      // 4 one-bit buttons and 4 bits of padding make one byte.
      {"bits", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0x81, 0x03, 0xC0},
       true, {1, 4, 2, 0, 0}},
      // A mouse first, then a joystick: only the mouse counts.
      {"two collections",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0x09, 0x04, 0xA1, 0x01, 0x95,
        0x07, 0x81, 0x02, 0x91, 0x02, 0xC0},
       true,
       {1, 2, 4, 0, 0}},
      // A 4-byte usage carries its own page.
      {"extended usage", {0x06, 0x00, 0xFF, 0x0B, 0x04, 0x00, 0x01, 0x00, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81,
                          0x02, 0xC0},
       true, {1, 4, 9, 0, 0}},
      // Push and pop restore the report size.
      {"push pop", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x08, 0xA4, 0x75, 0x01, 0xB4, 0x95, 0x07, 0x91, 0x02,
                    0xC0},
       true, {1, 4, 0, 8, 0}},
      {"long item", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x07, 0xB1,
                     0x02, 0xC0},
       true, {1, 4, 0, 0, 8}},
      {"no collection", {0x05, 0x01, 0x09, 0x04, 0x75, 0x08}, false, {}},
      {"truncated item", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x26, 0xFF}, false, {}},
      {"end without collection", {0xC0}, false, {}},
      {"pop without push", {0xB4, 0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0xC0}, false, {}},
      {"empty", {}, false, {}},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    HidCaps caps;
    // A wrong result ends the whole test here, so the later cases are not run.
    ASSERT_EQ(ParseReportDescriptor(c.bytes.data(), c.bytes.size(), caps), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(caps.usagePage, c.caps.usagePage);
    EXPECT_EQ(caps.usage, c.caps.usage);
    EXPECT_EQ(caps.inputReportByteLength, c.caps.inputReportByteLength);
    EXPECT_EQ(caps.outputReportByteLength, c.caps.outputReportByteLength);
    EXPECT_EQ(caps.featureReportByteLength, c.caps.featureReportByteLength);
  }
}

class HidrawTest : public ::testing::Test {
 protected:
  // The folder is entered once, before the first SetUp, because root_ is built from the current
  // path. The static keeps the returned object until the program ends.
  static void SetUpTestSuite() {
    static const auto folder = vexlo_test::EnterFreshFolder("vexlo_hidraw_test.run");
    (void)folder;
  }
  void SetUp() override {
    // Each test works in a folder named after itself, emptied first so that nodes and reports left
    // by an earlier run cannot be found.
    root_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "class");
    fs::create_directories(root_ / "dev");
    InstallJoystickBackend(std::make_shared<FakeJoystickBackend>(FakeJoystickConfig{}));
  }
  // The library is stopped while its backends are still installed, and they are taken away
  // afterwards.
  void TearDown() override {
    Vexon_Exit();
    InstallHidBackend(nullptr);
    InstallJoystickBackend(nullptr);
  }

  // hidrawN with its descriptor and, unless told otherwise, a plain file as
  // its device node.
  void AddInterface(const std::string& name, const Bytes& descriptor, bool node = true) {
    // Calling this again for the same name is fine: existing folders are kept, and both files are
    // opened for writing anew, which empties them.
    fs::create_directories(root_ / "class" / name / "device");
    // The stream is a temporary, closed at the end of the statement, so the descriptor is complete
    // on disk before a search reads it.
    std::ofstream(root_ / "class" / name / "device" / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    if (node) std::ofstream(root_ / "dev" / name, std::ios::binary).flush();
  }

  // The backend has to be installed before Vexon_Start, which does the searching. The watch is
  // made just before the start, so the returned text begins with its first line. A start is
  // expected to return 0 even when no device is found.
  std::string Start(const std::string& uinputPath = std::string()) {
    InstallHidBackend(CreateHidrawBackend((root_ / "class").string(), (root_ / "dev").string(), uinputPath));
    vexlo_test::LogWatch log;
    EXPECT_EQ(Vexon_Start(), 0);
    return log.Text();
  }

  std::string Node(const std::string& name) { return (root_ / "dev" / name).string(); }

  fs::path root_;
};

TEST_F(HidrawTest, FindsTheJoystickInNumberOrderAndWritesItsReports) {
  // Added out of order on purpose: sorted as text, hidraw10 would come before hidraw2 and be
  // chosen, since it is a joystick too. By number the game pad is looked at first and passed over,
  // then hidraw3 matches and the search ends, so the log has no path for hidraw10.
  AddInterface("hidraw10", kJoystick888);
  AddInterface("hidraw2", kGamePad);
  AddInterface("hidraw3", kJoystick980);
  fs::create_directories(root_ / "class" / "other0");  // not an hidraw entry
  const std::string text = Start();
  EXPECT_EQ(text,
            "|start QZV\n|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n"
            "|Device Path:" + Node("hidraw2") + "\n|Device Path:" + Node("hidraw3") +
                "\n|Found a Game Joystick device.. \n\n|Found a Kessa quillet Joystick device.. \n\n"
                "|...sending control request to our device\n\n|start QZV success\n");

  EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 0);
  EXPECT_EQ(Vexon_PostBtnMSG(1, -1), 0);
  // Two reports of 8 bytes, one after the other. Index 5 lands in byte 6 as 04 and index 1 in byte
  // 2, where -1 becomes ff. The second report still carries the 04, since a report holds the full
  // state and not just the change. The explicit length is needed because the text contains zero
  // bytes.
  EXPECT_EQ(vexlo_test::ReadFile(Node("hidraw3")),
            std::string("\x00\x00\x00\x00\x00\x05\x04\x00\x00\x00\xff\x00\x00\x05\x04\x00", 16));
  EXPECT_EQ(vexlo_test::ReadFile(Node("hidraw10")), "");
}

TEST_F(HidrawTest, ReportsInterfacesThatCannotBeUsed) {
  AddInterface("hidraw0", kJoystick888, false);  // the node is gone
  AddInterface("hidraw1", {0x05, 0x01});  // no collection
  fs::create_directories(root_ / "class" / "hidraw2");  // no descriptor
  // The node must exist here, or opening it would fail first and the missing descriptor would
  // never be reached.
  std::ofstream(root_ / "dev" / "hidraw2").flush();
  const std::string text = Start();
  // One unusable interface does not end the search: each of the three logs its own error, and the
  // start still succeeds. The 2 is the error number for a file that does not exist.
  EXPECT_EQ(text,
            "|start QZV\n|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n"
            "|Device Path:" + Node("hidraw0") + "\n|Error: CreateFile failed: 2\n\n"
            "|Device Path:" + Node("hidraw1") + "\n|Error: HidP_GetCaps failed \n\n"
            "|Device Path:" + Node("hidraw2") + "\n|Error: HidD_GetPreparsedData failed \n\n"
            "|Failure: Could not find our HID device \n\n|start QZV success\n");
  // Posting without a device is accepted as well; callers cannot learn from this result that
  // nothing was found.
  EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 0);
}

TEST_F(HidrawTest, NoHidrawClassMeansNoInterfaces) {
  fs::remove_all(root_ / "class");
  EXPECT_EQ(Start(),
            "|start QZV\n|\n....looking for our HID device (with UP=0xFF00 and Usage=0x01)\n\n"
            "|Failure: Could not find our HID device \n\n|start QZV success\n");
}

// The uinput fallback where it cannot be made (this machine's kernel has no
// uinput; the real device is tested in tests/kernel): the log says why, and
// the terminal too when the node is there but will not open.
TEST_F(HidrawTest, AUinputJoystickThatCannotBeMadeIsExplained) {
  const std::string missing = (root_ / "uinput").string();
  // A folder cannot be opened for writing even by root, so this failure does not depend on who
  // runs the test, as one made with permission bits would.
  const std::string folder = root_.string();
  struct Case {
    const char* name;
    std::string path;
    bool joystickPresent;
    std::string logged;  // the line between the search and "start QZV success"
    std::string stderrText;
    int32_t kind = VEXON_PAD_JOYSTICK;
  };
  // /dev/null opens but rejects uinput's requests, so it reaches the creating step and is logged
  // without a word on the terminal. The cases with a hidraw joystick must stay last: hidraw0
  // remains in the tree once added, and a later case would find it.
  const Case cases[] = {
      {"no node", missing, false, "|uinput: " + missing + " not present, no virtual joystick\n", ""},
      {"not uinput", "/dev/null", false,
       "|uinput: creating the joystick on /dev/null failed (Inappropriate ioctl for device)\n", ""},
      {"not uinput, the gamepad", "/dev/null", false,
       "|uinput: creating the gamepad on /dev/null failed (Inappropriate ioctl for device)\n", "", VEXON_PAD_GAMEPAD},
      {"cannot be opened", folder, false, "|uinput: cannot open " + folder + " (Is a directory), no virtual joystick\n",
       "vexlo: cannot open " + folder + " (Is a directory), so there is no virtual joystick\n"},
      {"cannot be opened, the gamepad", folder, false,
       "|uinput: cannot open " + folder + " (Is a directory), no virtual joystick\n",
       "vexlo: cannot open " + folder + " (Is a directory), so there is no virtual joystick\n", VEXON_PAD_GAMEPAD},
      {"hidraw joystick found", missing, true, "", ""},
      {"hidraw joystick found, the gamepad chosen", missing, true, "", "", VEXON_PAD_GAMEPAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is chosen before the start, because the pad is made during it.
    ASSERT_EQ(Vexon_SetPadKind(c.kind), 0);
    if (c.joystickPresent) AddInterface("hidraw0", kJoystick888);
    ::testing::internal::CaptureStderr();
    const std::string text = Start(c.path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    const std::string success = "|start QZV success\n";
    const std::string before = c.joystickPresent ? "|...sending control request to our device\n\n"
                                                 : "|Failure: Could not find our HID device \n\n";
    // Just the end of the log is compared, where the outcome of the search stands. The min keeps
    // the position from wrapping below zero when the log is shorter than expected, so the test
    // then fails on the text instead of throwing.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), before.size() + c.logged.size() + success.size())),
              before + c.logged + success);
    EXPECT_EQ(Vexon_PostBtnMSG(5, 4), 0);
    // The driver's joystick is a joystick whatever was chosen; nothing made
    // is no pad at all.
    EXPECT_EQ(Vexon_PadKind(1), c.joystickPresent ? VEXON_PAD_JOYSTICK : VEXON_PAD_NONE);
    // Stops the library so that the next case gets a real start with its own path and kind.
    Vexon_Exit();
  }
  // TearDown does not set the kind, so the test ends on a stated choice whichever case comes last.
  Vexon_SetPadKind(VEXON_PAD_GAMEPAD);
}

TEST(EvdevAxis, ScalesTheDeviceRangeOntoTheProbesRange) {
  struct Case {
    int32_t value, min, max, expected;
  };
  // The result is cut, not rounded: 0 in -32768..32767 is 32768 * 2047 / 65535 = 1023.5 steps
  // above -1024, which gives -1. Values outside the range are held to its ends, so 300 counts as
  // 255 and -5 as 0. A range of zero width, as in 7, 7, 7, gives the low end, where a plain
  // division would be by zero.
  const Case cases[] = {
      {0, 0, 255, -1024}, {255, 0, 255, 1023}, {-32768, -32768, 32767, -1024}, {32767, -32768, 32767, 1023},
      {0, -32768, 32767, -1}, {300, 0, 255, 1023},  {-5, 0, 255, -1024},        {7, 7, 7, -1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleAxis(c.value, c.min, c.max, -1024, 1023), c.expected) << c.value << " in " << c.min << ".." << c.max;
  }
}

}  // namespace
