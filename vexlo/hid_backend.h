// The system side of HID discovery and report writing, kept narrow so that
// the discovery rules and their log lines live once in the portable code.
// Implementations: hid_backend_win32.cpp (SetupAPI + HID class driver),
// hid_backend_linux.cpp (hidraw, with a uinput joystick as the fallback),
// fake_hid_backend.cpp (tests).
#ifndef VEXLO_HID_BACKEND_H
#define VEXLO_HID_BACKEND_H

#include <cstdint>
#include <memory>
#include <string>

#include "controller_fields.h"
#include "vexlo_api.h"

namespace vexlo {

// What HidP_GetCaps tells of a top-level collection. Report lengths count the
// report id byte, as Windows does.
struct HidCaps {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  uint16_t inputReportByteLength = 0;
  uint16_t outputReportByteLength = 0;
  uint16_t featureReportByteLength = 0;
};

enum class HidCapsResult { Ok, NoPreparsedData, CapsFailed };

// One open HID interface; the destructor closes it.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual HidCapsResult GetCaps(HidCaps& caps) = 0;
  // Synchronous write of the whole report; on failure `error` is the system's
  // error code.
  virtual bool Write(const ControllerReport& report, uint32_t& error) = 0;
  // The pad's personality (VEXON_PAD_*): a HID interface is the joystick.
  virtual int32_t Kind() const { return VEXON_PAD_JOYSTICK; }
};

enum class HidFetchResult { Found, End, AllocFailed, DetailFailed };

// The present interfaces of the HID class, enumerated by member index.
class HidInterfaceSet {
 public:
  virtual ~HidInterfaceSet() = default;
  // Fetches interface `index`; on Found, `path` holds its device path.
  // End when there is no such member.
  virtual HidFetchResult Fetch(uint32_t index, std::string& path) = 0;
  // Opens the interface fetched last for reading and writing (shared);
  // null with the system's error code when that fails.
  virtual std::unique_ptr<HidDevice> OpenFetched(uint32_t& error) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Null with the system's error code when the set is not available.
  virtual std::unique_ptr<HidInterfaceSet> OpenInterfaceSet(uint32_t& error) = 0;
  // A joystick the backend makes itself, for when discovery kept no interface
  // (Linux: a uinput joystick). Null when it has none or cannot make one; it
  // logs why. By default there is none.
  virtual std::unique_ptr<HidDevice> OpenFallbackDevice() { return nullptr; }
  // Pad 2..4, made by the backend itself with the chosen personality (Linux:
  // through uinput, as the fallback is). Null when it has none or cannot
  // make one; it logs why. By default there is none.
  virtual std::unique_ptr<HidDevice> OpenExtraPad(int32_t pad) {
    (void)pad;
    return nullptr;
  }
};

// The backend a device object uses when it is created: the installed one, or
// the platform's own when none is installed.
std::shared_ptr<HidBackend> CurrentHidBackend();
// Installs a backend for device objects created from now on; null restores the
// platform's own. Call it while the library is stopped.
void InstallHidBackend(std::shared_ptr<HidBackend> backend);
std::shared_ptr<HidBackend> CreatePlatformHidBackend();

}  // namespace vexlo

#endif  // VEXLO_HID_BACKEND_H
