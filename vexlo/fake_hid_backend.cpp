/*
 * Simulates HID discovery, opening and report writing in memory, with failures and delays that a
 * test can switch on. The backend, its interface sets and its device handles hold one Shared block
 * by shared_ptr, so a handle can outlive the backend and its reports still land in the same place.
 * Discovery fetches an interface by index, opens the one just fetched and gets a handle whose
 * writes are recorded under its path. Fallback and extra-pad devices skip discovery but use the
 * same handle type. One mutex guards the shared state, so tests may inspect it while other threads
 * write.
 */
#include "fake_hid_backend.h"

#include <condition_variable>
#include <mutex>

namespace vexlo {

// Everything here is read and changed under `mutex`, except `devices` while the constructor fills
// it. That list is not resized afterwards, so an index a set has fetched stays valid.
struct FakeHidBackend::Shared {
  mutable std::mutex mutex;
  std::vector<FakeHidInterface> devices;
  uint32_t setError = 0;
  uint32_t writeError = 0;
  std::vector<RecordedReport> reports;
  std::vector<std::string> opened;
  size_t openHandles = 0;
  size_t writeAttempts = 0;
  std::string fallbackPath;
  size_t fallbackOpens = 0;
  std::string extraPadPath;
  // HoldNextWrite sets Armed, the next Write turns it into Holding and waits, and ReleaseHeldWrite
  // sets None. Releasing while still Armed cancels the hold.
  enum class Hold { None, Armed, Holding } hold = Hold::None;
  std::condition_variable holdChanged;
};

namespace {

class FakeHidHandle : public HidDevice {
 public:
  FakeHidHandle(std::shared_ptr<FakeHidBackend::Shared> shared, FakeHidInterface item)
      : shared_(std::move(shared)), interface_(std::move(item)) {}
  ~FakeHidHandle() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Balances the increment made by OpenFetched, OpenFallbackDevice or OpenExtraPad when the
    // handle was handed out.
    --shared_->openHandles;
  }

  HidCapsResult GetCaps(HidCaps& caps) override {
    // `caps` is left untouched on failure. No lock is needed, since `interface_` is the handle's
    // own copy.
    if (interface_.capsResult == HidCapsResult::Ok) caps = interface_.caps;
    return interface_.capsResult;
  }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Just one write can take the Armed state. While it waits the mutex is free and the state is
    // Holding, so a second writer passes this test and its report is recorded first.
    if (shared_->hold == FakeHidBackend::Shared::Hold::Armed) {
      shared_->hold = FakeHidBackend::Shared::Hold::Holding;
      shared_->holdChanged.notify_all();
      shared_->holdChanged.wait(lock, [this] { return shared_->hold != FakeHidBackend::Shared::Hold::Holding; });
    }
    // Counted after the hold, so a held write is missing from WriteAttempts until released. The
    // error is also read afterwards: FailWrites called during the hold makes the held write fail.
    ++shared_->writeAttempts;
    if (shared_->writeError != 0) {
      error = shared_->writeError;
      return false;
    }
    // An exception from growing the list is turned into an error code, so the caller sees a failed
    // write instead.
    try {
      shared_->reports.push_back(RecordedReport{interface_.path, report, std::chrono::steady_clock::now()});
    } catch (...) {
      error = 8;  // ERROR_NOT_ENOUGH_MEMORY
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<FakeHidBackend::Shared> shared_;
  FakeHidInterface interface_;
};

class FakeHidInterfaceSet : public HidInterfaceSet {
 public:
  explicit FakeHidInterfaceSet(std::shared_ptr<FakeHidBackend::Shared> shared) : shared_(std::move(shared)) {}

  HidFetchResult Fetch(uint32_t index, std::string& path) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Forgets the previous interface first. If Fetch(0) finds one and Fetch(1) reports
    // DetailFailed, OpenFetched then fails with 87 rather than opening interface 0.
    fetched_ = -1;
    if (index >= shared_->devices.size()) return HidFetchResult::End;
    const FakeHidInterface& item = shared_->devices[index];
    if (item.fetchResult != HidFetchResult::Found) return item.fetchResult;
    fetched_ = static_cast<long>(index);
    path = item.path;
    return HidFetchResult::Found;
  }

  std::unique_ptr<HidDevice> OpenFetched(uint32_t& error) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (fetched_ < 0) {
      error = 87;  // ERROR_INVALID_PARAMETER
      return nullptr;
    }
    const FakeHidInterface& item = shared_->devices[static_cast<size_t>(fetched_)];
    if (item.openError != 0) {
      error = item.openError;
      return nullptr;
    }
    // Reached by successful opens alone, so a refused open leaves neither a path nor a handle
    // count.
    shared_->opened.push_back(item.path);
    ++shared_->openHandles;
    return std::make_unique<FakeHidHandle>(shared_, item);
  }

 private:
  std::shared_ptr<FakeHidBackend::Shared> shared_;
  long fetched_ = -1;
};

}  // namespace

FakeHidBackend::FakeHidBackend(std::vector<FakeHidInterface> devices) : shared_(std::make_shared<Shared>()) {
  shared_->devices = std::move(devices);
}

FakeHidBackend::~FakeHidBackend() = default;

void FakeHidBackend::FailInterfaceSet(uint32_t error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->setError = error;
}

void FakeHidBackend::FailWrites(uint32_t error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->writeError = error;
}

void FakeHidBackend::HoldNextWrite() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->hold = Shared::Hold::Armed;
}

// The wait frees the mutex, which lets the writer enter Write and announce Holding. If a write is
// already held, this returns true at once.
bool FakeHidBackend::WaitForHeldWrite(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->holdChanged.wait_for(lock, limit, [this] { return shared_->hold == Shared::Hold::Holding; });
}

void FakeHidBackend::ReleaseHeldWrite() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->hold = Shared::Hold::None;
  shared_->holdChanged.notify_all();
}

std::vector<RecordedReport> FakeHidBackend::Reports() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Returns a copy made under the lock, so the caller can walk it while writes go on.
  return shared_->reports;
}

size_t FakeHidBackend::ReportCount() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->reports.size();
}

void FakeHidBackend::ClearReports() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->reports.clear();
}

std::vector<std::string> FakeHidBackend::OpenedPaths() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->opened;
}

size_t FakeHidBackend::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->openHandles;
}

size_t FakeHidBackend::WriteAttempts() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->writeAttempts;
}

void FakeHidBackend::OfferFallback(std::string path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->fallbackPath = std::move(path);
}

size_t FakeHidBackend::FallbackOpens() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->fallbackOpens;
}

std::unique_ptr<HidDevice> FakeHidBackend::OpenFallbackDevice() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->fallbackPath.empty()) return nullptr;
  // Fallback opens have their own counter and are not added to `opened`, while extra pads are.
  // Both count as open handles.
  ++shared_->fallbackOpens;
  ++shared_->openHandles;
  // The other members keep their defaults, so the device reports the virtual joystick's
  // capabilities.
  FakeHidInterface item;
  item.path = shared_->fallbackPath;
  return std::make_unique<FakeHidHandle>(shared_, item);
}

void FakeHidBackend::OfferExtraPads(std::string path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->extraPadPath = std::move(path);
}

std::unique_ptr<HidDevice> FakeHidBackend::OpenExtraPad(int32_t pad) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->extraPadPath.empty()) return nullptr;
  FakeHidInterface item;
  item.path = shared_->extraPadPath + " " + std::to_string(pad);
  shared_->opened.push_back(item.path);
  ++shared_->openHandles;
  return std::make_unique<FakeHidHandle>(shared_, item);
}

std::unique_ptr<HidInterfaceSet> FakeHidBackend::OpenInterfaceSet(uint32_t& error) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Looked at when a set is opened; sets that exist already carry on after FailInterfaceSet.
    if (shared_->setError != 0) {
      error = shared_->setError;
      return nullptr;
    }
  }
  return std::make_unique<FakeHidInterfaceSet>(shared_);
}

}  // namespace vexlo
