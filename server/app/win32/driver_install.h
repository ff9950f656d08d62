// The start-up step that installs the virtual joystick's driver package when
// the device is missing, with its outcome in the log.
#pragma once

#include <string>

// Hardware id that the driver package gives the virtual joystick.
extern const wchar_t kVirtualPadHardwareId[];

constexpr unsigned kInstallerTimeoutMs = 90000;

// True when the REG_MULTI_SZ list (`chars` wide characters, zero-ended texts
// ended by one more zero) holds `id` as a whole text, case-sensitive. Never
// reads past `chars`, whatever the list's terminators.
bool hardware_id_list_contains(const wchar_t* list, size_t chars, const wchar_t* id);

// "<folder>drives\X64|X86\QZV_Installer.exe" "<folder>drives\drives\Vexlor.inf",
// both paths quoted. `folder` ends with a backslash.
std::string installer_command_line(const std::string& folder, bool wow64);

// 1 when a present device lists the virtual joystick's hardware id, else 0.
int is_virtual_pad_present();

// The program's own folder, ending with a backslash (ANSI).
std::string program_folder();

// Starts `command_line` hidden with its standard handles on a pipe and waits
// for it at most `timeout_ms`. 1 when it ended in time, 0 on time-out or when
// nothing could be started. The pipe is drained (and the output dropped)
// while waiting, so a talkative process cannot block on a full pipe.
int run_hidden_process(const char* command_line, unsigned timeout_ms);

// True when the program runs under WOW64 (IsWow64Process looked up at run time).
bool running_under_wow64();

// What the step runs; tests put fakes in.
struct DriverStepOps {
  int (*is_present)() = is_virtual_pad_present;
  std::string (*folder)() = program_folder;
  bool (*wow64)() = running_under_wow64;
  int (*run)(const char* command_line, unsigned timeout_ms) = run_hidden_process;
  unsigned timeout_ms = kInstallerTimeoutMs;
};

void install_virtual_pad_driver(const DriverStepOps& ops);
void install_virtual_pad_driver();
