#include "fake_hid_backend.h"

#include <mutex>

namespace vexlo {

struct FakeHidBackend::Shared {
  mutable std::mutex mutex;
  std::vector<FakeHidDeviceSpec> devices;
  uint32_t setError = 0;
  uint32_t writeError = 0;
  std::vector<RecordedReport> reports;
  std::vector<std::string> opened;
  size_t openHandles = 0;
  size_t writeAttempts = 0;
};

namespace {

class FakeHidDevice : public HidDevice {
 public:
  FakeHidDevice(std::shared_ptr<FakeHidBackend::Shared> shared, FakeHidDeviceSpec spec)
      : shared_(std::move(shared)), spec_(std::move(spec)) {}
  ~FakeHidDevice() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    --shared_->openHandles;
  }

  HidCapsResult GetCaps(HidCaps& caps) override {
    if (spec_.capsResult == HidCapsResult::Ok) caps = spec_.caps;
    return spec_.capsResult;
  }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->writeAttempts;
    if (shared_->writeError != 0) {
      error = shared_->writeError;
      return false;
    }
    try {
      shared_->reports.push_back(RecordedReport{spec_.path, report, std::chrono::steady_clock::now()});
    } catch (...) {
      error = 8;  // ERROR_NOT_ENOUGH_MEMORY
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<FakeHidBackend::Shared> shared_;
  FakeHidDeviceSpec spec_;
};

class FakeHidInterfaceSet : public HidInterfaceSet {
 public:
  explicit FakeHidInterfaceSet(std::shared_ptr<FakeHidBackend::Shared> shared) : shared_(std::move(shared)) {}

  HidFetchResult Fetch(uint32_t index, std::string& path) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    fetched_ = -1;
    if (index >= shared_->devices.size()) return HidFetchResult::End;
    const FakeHidDeviceSpec& spec = shared_->devices[index];
    if (spec.fetchResult != HidFetchResult::Found) return spec.fetchResult;
    fetched_ = static_cast<long>(index);
    path = spec.path;
    return HidFetchResult::Found;
  }

  std::unique_ptr<HidDevice> OpenFetched(uint32_t& error) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (fetched_ < 0) {
      error = 87;  // ERROR_INVALID_PARAMETER
      return nullptr;
    }
    const FakeHidDeviceSpec& spec = shared_->devices[static_cast<size_t>(fetched_)];
    if (spec.openError != 0) {
      error = spec.openError;
      return nullptr;
    }
    shared_->opened.push_back(spec.path);
    ++shared_->openHandles;
    return std::make_unique<FakeHidDevice>(shared_, spec);
  }

 private:
  std::shared_ptr<FakeHidBackend::Shared> shared_;
  long fetched_ = -1;
};

}  // namespace

FakeHidBackend::FakeHidBackend(std::vector<FakeHidDeviceSpec> devices) : shared_(std::make_shared<Shared>()) {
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

std::vector<RecordedReport> FakeHidBackend::Reports() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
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

std::unique_ptr<HidInterfaceSet> FakeHidBackend::OpenInterfaceSet(uint32_t& error) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->setError != 0) {
      error = shared_->setError;
      return nullptr;
    }
  }
  return std::make_unique<FakeHidInterfaceSet>(shared_);
}

}  // namespace vexlo
