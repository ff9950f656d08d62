/*
 * Checks whether a present device carries the virtual joystick's hardware id and, if none does,
 * runs the installer from the program's folder hidden and checks again. The second check alone
 * decides which outcome is logged; what the run returned is not used. The steps are called through
 * the function pointers in DriverStepOps, so the sequence can run without touching real devices.
 * Small owner structs release device sets, memory and handles on every return path.
 */
#include "driver_install.h"

#include "log_printf.h"

#include <windows.h>
#include <setupapi.h>

#include <cwchar>

// The header's extern declaration gives this const external linkage; without that include the name
// would be local to this file.
const wchar_t kVirtualPadHardwareId[] = L"PCI\\VEN_BEAF&DEV_CAFE";

// Steps from text to text by looking for zeros. With the texts "AB" and "CD" and the id "CD", the
// first text spans 0 to 2, the next starts at 3 and matches. A longer text that merely begins with
// the id differs in length and is passed over. An empty id never matches, because an empty text
// ends the list.
bool hardware_id_list_contains(const wchar_t* list, size_t chars, const wchar_t* id) {
  if (!list || !id) return false;
  const size_t idLength = wcslen(id);
  size_t pos = 0;
  while (pos < chars && list[pos] != L'\0') {
    size_t end = pos;
    while (end < chars && list[end] != L'\0') ++end;
    if (end - pos == idLength && wmemcmp(list + pos, id, idLength) == 0) return true;
    pos = end + 1;
  }
  return false;
}

std::string installer_command_line(const std::string& folder, bool wow64) {
  std::string line = "\"";
  line += folder;
  line += "drives\\";
  line += wow64 ? "X64" : "X86";
  line += "\\QZV_Installer.exe\" \"";
  line += folder;
  line += "drives\\drives\\Vexlor.inf\"";
  return line;
}

namespace {
struct DeviceSet {
  HDEVINFO set;
  ~DeviceSet() {
    if (set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set);
  }
};

struct LocalBuffer {
  HLOCAL memory = nullptr;
  ~LocalBuffer() { reset(); }
  void reset() {
    if (memory) ::LocalFree(memory);
    memory = nullptr;
  }
};

// Owns one handle. close() clears it, so the destructor does nothing after an early close; a copy
// would close the same handle twice.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { close(); }
  void close() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// Reads and drops whatever is waiting in the pipe, without ever blocking.
void drain_pipe(HANDLE pipe) {
  char sink[4096];
  for (;;) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return;
    DWORD got = 0;
    // Asking for no more than is waiting lets ReadFile return at once.
    DWORD want = waiting < sizeof sink ? waiting : static_cast<DWORD>(sizeof sink);
    if (!::ReadFile(pipe, sink, want, &got, nullptr) || got == 0) return;
  }
}
}  // namespace

int is_virtual_pad_present() {
  DeviceSet devices{::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT)};
  if (devices.set == INVALID_HANDLE_VALUE) return 0;

  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiEnumDeviceInfo(devices.set, index, &device)) return 0;  // no more elements

    LocalBuffer buffer;
    DWORD size = 0;
    DWORD type = 0;
    BOOL ok = ::SetupDiGetDeviceRegistryPropertyW(devices.set, &device, SPDRP_HARDWAREID, &type, nullptr,
                                                  0, &size);
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    // The first call only asks for the size. The loop repeats because the list can grow between
    // two calls, each of which reports the size it needs.
    while (!ok && error == ERROR_INSUFFICIENT_BUFFER) {
      buffer.reset();
      buffer.memory = ::LocalAlloc(LPTR, size);
      if (!buffer.memory) return 0;
      ok = ::SetupDiGetDeviceRegistryPropertyW(devices.set, &device, SPDRP_HARDWAREID, &type,
                                               static_cast<BYTE*>(buffer.memory), size, &size);
      error = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    if (!ok) {
      if (error == ERROR_INVALID_DATA) continue;  // no hardware id on this device
      return 0;
    }
    // size counts bytes, while the list search counts wide characters.
    if (buffer.memory &&
        hardware_id_list_contains(static_cast<const wchar_t*>(buffer.memory), size / sizeof(wchar_t),
                                  kVirtualPadHardwareId))
      return 1;
  }
}

std::string program_folder() {
  char path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string folder(path, n);
  size_t slash = folder.find_last_of('\\');
  // Keeps the last backslash: "C:\App\a.exe" has it at index 6 and becomes the 7 characters
  // "C:\App\".
  folder.resize(slash == std::string::npos ? 0 : slash + 1);
  return folder;
}

bool running_under_wow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32");
  if (!kernel) return false;
  auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
  if (!isWow64) return false;
  BOOL wow64 = FALSE;
  return isWow64(::GetCurrentProcess(), &wow64) && wow64;
}

int run_hidden_process(const char* command_line, unsigned timeout_ms) {
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  // The child can use the pipe only if its handles are inheritable and CreateProcessA is told to
  // inherit them.
  inheritable.bInheritHandle = TRUE;
  Handle readEnd, writeEnd;
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inheritable, 0)) return 0;

  STARTUPINFOA startup{};
  ::GetStartupInfoA(&startup);
  startup.cb = sizeof startup;
  startup.hStdOutput = writeEnd.h;
  startup.hStdError = writeEnd.h;
  startup.hStdInput = readEnd.h;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;

  std::string line = command_line ? command_line : "";
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process))
    return 0;
  Handle processHandle{process.hProcess}, threadHandle{process.hThread};
  writeEnd.close();

  // Wait in short slices and empty the pipe between them: an installer that
  // writes more than the pipe holds would otherwise stall until the time-out.
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  int result = 0;
  for (;;) {
    drain_pipe(readEnd.h);
    ULONGLONG now = ::GetTickCount64();
    // At most 20 ms; with 7 ms left the wait is 7, and past the deadline it is 0, a last look at
    // the process.
    DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(deadline - now < 20 ? deadline - now : 20);
    DWORD waited = ::WaitForSingleObject(processHandle.h, slice);
    if (waited != WAIT_TIMEOUT) {
      result = 1;
      break;
    }
    if (::GetTickCount64() >= deadline) break;
  }
  return result;
}

void install_virtual_pad_driver(const DriverStepOps& ops) {
  if (ops.is_present() == 1) return;
  LogPrintf("安装驱动中,请稍候...\n");
  std::string command = installer_command_line(ops.folder(), ops.wow64());
  ops.run(command.c_str(), ops.timeout_ms);
  if (ops.is_present() == 1)
    LogPrintf("安装成功!\n");
  else
    LogPrintf("安装失败!\n");
}

void install_virtual_pad_driver() { install_virtual_pad_driver(DriverStepOps{}); }
