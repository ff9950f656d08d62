// A stand-in for the virtual joystick driver: a list of HID interfaces with
// their capabilities, recording every report written to them. Used by the
// library's tests and by other components' tests and benchmarks that link
// vexlo_core statically:
//
//   auto fake = std::make_shared<vexlo::FakeHidBackend>(
//       std::vector<vexlo::FakeHidInterface>{vexlo::FakeHidInterface{}});
//   vexlo::InstallHidBackend(fake);   // before Vexon_Start
//   Vexon_Start(); ... fake->Reports() ...; Vexon_Exit();
//   vexlo::InstallHidBackend(nullptr);
#ifndef VEXLO_FAKE_HID_BACKEND_H
#define VEXLO_FAKE_HID_BACKEND_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid_backend.h"

namespace vexlo {

struct FakeHidInterface {
  std::string path = "\\\\?\\hid#vid_0079&pid_000a#fake";
  // Defaults: the virtual joystick (Generic Desktop / Joystick, 8/8/8).
  HidCaps caps{1, 4, 8, 8, 8};
  HidCapsResult capsResult = HidCapsResult::Ok;
  // AllocFailed or DetailFailed: the interface's detail cannot be had.
  HidFetchResult fetchResult = HidFetchResult::Found;
  // Nonzero: opening fails with this system error code.
  uint32_t openError = 0;
};

struct RecordedReport {
  std::string path;
  ControllerReport bytes;
  std::chrono::steady_clock::time_point at;
};

class FakeHidBackend : public HidBackend {
 public:
  explicit FakeHidBackend(std::vector<FakeHidInterface> devices = {});
  ~FakeHidBackend() override;

  // Discovery finds no interface set and fails with `error`.
  void FailInterfaceSet(uint32_t error);
  // Nonzero: every later write fails with this error (the device went away);
  // 0: writes succeed again.
  void FailWrites(uint32_t error);

  // Offers a joystick of the backend's own, as the Linux backend's uinput
  // joystick; its reports are recorded under `path`. Empty: none (default).
  void OfferFallback(std::string path);
  // Fallback devices made so far.
  size_t FallbackOpens() const;
  // Offers pads 2..4 of the backend's own, as the Linux backend's uinput
  // pads; pad N's reports are recorded under `path` + " N". Empty: none
  // (default).
  void OfferExtraPads(std::string path);
  // The next write waits before it reaches the device until ReleaseHeldWrite,
  // as a slow device would, so that tests can let another writer try to
  // overtake it. WaitForHeldWrite returns true once a write waits there (false
  // when none did within `limit`).
  void HoldNextWrite();
  bool WaitForHeldWrite(std::chrono::milliseconds limit);
  void ReleaseHeldWrite();

  // Reports written successfully, in write order.
  std::vector<RecordedReport> Reports() const;
  size_t ReportCount() const;
  void ClearReports();
  // Paths opened so far, in order, and how many of those are still open.
  std::vector<std::string> OpenedPaths() const;
  size_t OpenHandleCount() const;
  // Write attempts, failed ones included.
  size_t WriteAttempts() const;

  std::unique_ptr<HidInterfaceSet> OpenInterfaceSet(uint32_t& error) override;
  std::unique_ptr<HidDevice> OpenFallbackDevice() override;
  std::unique_ptr<HidDevice> OpenExtraPad(int32_t pad) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vexlo

#endif  // VEXLO_FAKE_HID_BACKEND_H
