/*
 * Tests the driver step from its parts upwards: finding a hardware id in a list, building the
 * installer's command line, running a hidden process with a time-out, and the step that joins
 * them. The step runs on static fakes that answer the device check from a prepared list and record
 * log lines, commands and time-outs, so they must be reset before every run. The log sink is
 * shared by the whole process, which is why the tests that set it also clear it. Process tests
 * start a small helper program found in the test's own folder.
 */
#include "driver_install.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_printf.h"

namespace {

struct ListCase {
  const char* name;
  std::wstring list;  // embedded zeros; the list's own terminator included
  bool expected;
};

TEST(HardwareIdListTest, MatchesWholeEntriesCaseSensitively) {
  using namespace std::string_literals;
  // The s suffix keeps what follows the first zero. Built from a plain literal, the string would
  // end there, and "second entry" would lose the very id it has to find.
  const ListCase cases[] = {
      {"first entry", L"PCI\\VEN_BEAF&DEV_CAFE\0PCI\\VEN_BEAF\0\0"s, true},
      {"second entry", L"PCI\\VEN_1234&DEV_0001\0PCI\\VEN_BEAF&DEV_CAFE\0\0"s, true},
      {"third entry", L"A\0B\0PCI\\VEN_BEAF&DEV_CAFE\0\0"s, true},
      {"other letter case", L"USB\\X\0PCI\\VEN_BEAF&DEV_cafe\0\0"s, false},
      {"longer id", L"PCI\\VEN_BEAF&DEV_CAFE&SUBSYS_1\0\0"s, false},
      {"shorter id", L"PCI\\VEN_BEAF&DEV_CAF\0\0"s, false},
      {"empty list", L"\0"s, false},
      {"entry after the list's end", L"X\0\0PCI\\VEN_BEAF&DEV_CAFE\0\0"s, false},
  };
  for (const ListCase& c : cases)
    EXPECT_EQ(hardware_id_list_contains(c.list.data(), c.list.size(), kVirtualPadHardwareId), c.expected) << c.name;

  // A list without its terminators is read only as far as its size.
  std::wstring unterminated = L"PCI\\VEN_BEAF&DEV_CAFE";
  EXPECT_TRUE(hardware_id_list_contains(unterminated.data(), unterminated.size(), kVirtualPadHardwareId));
  // With 20 of the 21 characters the entry ends in DEV_CAF, although the missing E lies right
  // behind it in memory. A match here would mean that the scan reads beyond the size it was given.
  EXPECT_FALSE(hardware_id_list_contains(unterminated.data(), unterminated.size() - 1, kVirtualPadHardwareId));
  EXPECT_FALSE(hardware_id_list_contains(nullptr, 0, kVirtualPadHardwareId));
}

// Splits a line by the system's own argument rules, so the test sees the arguments much as a
// started program would. Characters are widened one by one, which is right for ASCII text only.
std::vector<std::wstring> split_like_a_program(const std::string& line) {
  std::wstring wide(line.begin(), line.end());
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(wide.c_str(), &count);
  // The strings belong to the block that LocalFree releases, so they are copied out first.
  std::vector<std::wstring> out(args, args + count);
  ::LocalFree(args);
  return out;
}

TEST(InstallerCommandLineTest, QuotesBothPathsSoBlanksSurvive) {
  const std::string folder = "C:\\Program Files\\Tavix Server\\";
  std::string line = installer_command_line(folder, false);
  EXPECT_EQ(line,
            "\"C:\\Program Files\\Tavix Server\\drives\\X86\\QZV_Installer.exe\" "
            "\"C:\\Program Files\\Tavix Server\\drives\\drives\\Vexlor.inf\"");
  std::vector<std::wstring> args = split_like_a_program(line);
  // Unquoted, the two blanks in the folder would break each path into three arguments. The count
  // is asserted because the next check indexes args[1].
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], L"C:\\Program Files\\Tavix Server\\drives\\drives\\Vexlor.inf");

  // The flag chooses the installer's folder: true gives X64, false gave X86 above.
  EXPECT_NE(installer_command_line(folder, true).find("\\drives\\X64\\QZV_Installer.exe\""), std::string::npos);
}

// The step with fakes in place of the device check and the runner.
struct StepProbe {
  static std::vector<std::string> lines;
  static std::vector<std::string> commands;
  static std::vector<unsigned> timeouts;
  static std::vector<int> presence;  // answers of successive checks
  static size_t checks;

  static void sink(const char* text) { lines.emplace_back(text); }
  // Hands out the prepared answers in order. Once they are used up it answers 0, so an extra check
  // reads as "not present" and does not index past the end.
  static int is_present() { return checks < presence.size() ? presence[checks++] : 0; }
  static std::string folder() { return "C:\\With Blank\\"; }
  static bool wow64() { return true; }
  static bool not_wow64() { return false; }
  // Returns 0, the value run_hidden_process gives for a time-out or a failed start. The
  // "installed" case still expects success, so the logged outcome must come from the second device
  // check and not from this result.
  static int run(const char* command, unsigned timeout) {
    commands.emplace_back(command);
    timeouts.push_back(timeout);
    return 0;
  }
  // Forgets the previous run and rewinds the answers. Without the rewind, checks would still point
  // behind the earlier answers and the new ones would be skipped.
  static void reset(std::vector<int> answers) {
    lines.clear();
    commands.clear();
    timeouts.clear();
    presence = std::move(answers);
    checks = 0;
  }
};
std::vector<std::string> StepProbe::lines;
std::vector<std::string> StepProbe::commands;
std::vector<unsigned> StepProbe::timeouts;
std::vector<int> StepProbe::presence;
size_t StepProbe::checks;

TEST(DriverStepTest, LogsTheOutcomeOfTheSecondCheck) {
  set_log_sink(StepProbe::sink);
  DriverStepOps ops;
  ops.is_present = StepProbe::is_present;
  ops.folder = StepProbe::folder;
  ops.wow64 = StepProbe::wow64;
  ops.run = StepProbe::run;
  EXPECT_EQ(ops.timeout_ms, 90000u);  // the product's time-out unless a test says otherwise

  const struct {
    const char* name;
    std::vector<int> presence;
    std::vector<std::string> lines;
    size_t runs;
  } cases[] = {
      {"present: nothing logged, nothing run", {1}, {}, 0},
      {"installed", {0, 1}, {"安装驱动中,请稍候...\n", "安装成功!\n"}, 1},
      {"still missing", {0, 0}, {"安装驱动中,请稍候...\n", "安装失败!\n"}, 1},
  };
  for (const auto& c : cases) {
    StepProbe::reset(c.presence);
    install_virtual_pad_driver(ops);
    EXPECT_EQ(StepProbe::lines, c.lines) << c.name;
    EXPECT_EQ(StepProbe::commands.size(), c.runs) << c.name;
  }
  // Each reset clears the records, so only the last case, "still missing", is left here: one run,
  // although two of the cases start the installer.
  ASSERT_EQ(StepProbe::timeouts.size(), 1u);
  EXPECT_EQ(StepProbe::timeouts[0], 90000u);
  EXPECT_EQ(StepProbe::commands[0],
            "\"C:\\With Blank\\drives\\X64\\QZV_Installer.exe\" \"C:\\With Blank\\drives\\drives\\Vexlor.inf\"");

  ops.wow64 = StepProbe::not_wow64;
  StepProbe::reset({0, 0});
  install_virtual_pad_driver(ops);
  ASSERT_EQ(StepProbe::commands.size(), 1u);
  // Position 0 means that the command begins with the quoted X86 path.
  EXPECT_EQ(StepProbe::commands[0].find("\"C:\\With Blank\\drives\\X86\\QZV_Installer.exe\""), 0u);
  set_log_sink(nullptr);
}

TEST(DriverStepTest, MissingInstallerFilesFailAtOnce) {
  // The real runner and folder; the installer files do not exist beside the test.
  StepProbe::reset({0, 0});
  set_log_sink(StepProbe::sink);
  DriverStepOps ops;
  ops.is_present = StepProbe::is_present;
  DWORD start = ::GetTickCount();
  install_virtual_pad_driver(ops);
  // The unsigned difference stays right even if the tick count wraps to zero between the two
  // readings.
  EXPECT_LT(::GetTickCount() - start, 20000u);  // not the 90 s time-out
  std::vector<std::string> expected = {"安装驱动中,请稍候...\n", "安装失败!\n"};
  EXPECT_EQ(StepProbe::lines, expected);
  set_log_sink(nullptr);
}

// The folder already ends in a backslash, so the file name follows directly. The quotes keep a
// folder with blanks in one piece.
std::string child_command(const char* args) {
  return "\"" + program_folder() + "win32_app_child.exe\" " + args;
}

TEST(RunHiddenProcessTest, WaitsForTheProcessWithinTheTimeOut) {
  std::string folder = program_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');

  // Four megabytes of output: far more than the pipe holds. Drained while
  // waiting, the child finishes long before the time-out.
  DWORD start = ::GetTickCount();
  // 4194304 bytes are 64 of the child's 65536-byte blocks. Left undrained, the child would block
  // in WriteFile once the pipe was full, and the wait would run into its 30 s limit.
  EXPECT_EQ(run_hidden_process(child_command("spew 4194304").c_str(), 30000), 1);
  EXPECT_LT(::GetTickCount() - start, 25000u);

  EXPECT_EQ(run_hidden_process(child_command("sleep 10000").c_str(), 300), 0);  // time-out
  EXPECT_EQ(run_hidden_process("\"C:\\nowhere\\missing_installer.exe\" x", 5000), 0);  // cannot start
}

TEST(DeviceCheckTest, NoVirtualPadOnThisSystem) {
  // The test machine has no such driver installed; the scan must finish and say so.
  EXPECT_EQ(is_virtual_pad_present(), 0);
}

}  // namespace
