// HID discovery through SetupAPI and the HID class driver; reports go out
// with a synchronous WriteFile.
#include "hid_backend.h"

#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <cstdlib>
#include <new>

namespace vexlo {
namespace {

// Owns a valid handle: OpenFetched checks for INVALID_HANDLE_VALUE before making one, so the
// destructor closes it without a test.
class Win32HidDevice : public HidDevice {
 public:
  explicit Win32HidDevice(HANDLE handle) : handle_(handle) {}
  ~Win32HidDevice() override { CloseHandle(handle_); }

  // Leaves `caps` untouched unless the result is Ok, since HidP_GetCaps fills a local structure
  // first.
  HidCapsResult GetCaps(HidCaps& caps) override {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle_, &preparsed)) return HidCapsResult::NoPreparsedData;
    HIDP_CAPS raw{};
    NTSTATUS status = HidP_GetCaps(preparsed, &raw);
    // The preparsed data is freed before the status is tested, so the failure path releases it
    // too.
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return HidCapsResult::CapsFailed;
    caps.usagePage = raw.UsagePage;
    caps.usage = raw.Usage;
    caps.inputReportByteLength = raw.InputReportByteLength;
    caps.outputReportByteLength = raw.OutputReportByteLength;
    caps.featureReportByteLength = raw.FeatureReportByteLength;
    return HidCapsResult::Ok;
  }

  bool Write(const ControllerReport& report, uint32_t& error) override {
    DWORD written = 0;
    // The handle was opened without FILE_FLAG_OVERLAPPED, so this call blocks until the write
    // ends. With no OVERLAPPED structure given, WriteFile needs the pointer to `written`.
    if (WriteFile(handle_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr)) return true;
    error = GetLastError();
    return false;
  }

 private:
  HANDLE handle_;
};

// Frees the interface detail buffer on every path.
struct DetailBuffer {
  SP_DEVICE_INTERFACE_DETAIL_DATA_W* data = nullptr;
  ~DetailBuffer() { std::free(data); }
};

// Owns the device information set and the detail record of the interface fetched last. Fetch fills
// that record and OpenFetched uses it up, so each open needs its own Fetch before it.
class Win32HidInterfaceSet : public HidInterfaceSet {
 public:
  Win32HidInterfaceSet(HDEVINFO set, GUID hidGuid) : set_(set), hidGuid_(hidGuid) {}
  ~Win32HidInterfaceSet() override { SetupDiDestroyDeviceInfoList(set_); }

  HidFetchResult Fetch(uint32_t index, std::string& path) override {
    SP_DEVICE_INTERFACE_DATA item{};
    // SetupAPI checks cbSize to learn the structure's version and refuses the call when it is not
    // set.
    item.cbSize = sizeof item;
    if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &hidGuid_, index, &item)) return HidFetchResult::End;

    DWORD size = 0;
    // This first call passes no buffer and serves only to learn the size, since the device path at
    // the record's end varies in length; its failure is expected.
    SetupDiGetDeviceInterfaceDetailW(set_, &item, nullptr, 0, &size, nullptr);
    // Drops the record of an earlier Fetch that was never opened.
    std::free(detail_.data);
    detail_.data = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(size));
    if (detail_.data == nullptr) return HidFetchResult::AllocFailed;
    detail_.data->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);  // the fixed part only
    if (!SetupDiGetDeviceInterfaceDetailW(set_, &item, detail_.data, size, nullptr, nullptr)) {
      std::free(detail_.data);
      // Null keeps DetailBuffer from freeing the record again and makes OpenFetched refuse.
      detail_.data = nullptr;
      return HidFetchResult::DetailFailed;
    }
    // The length -1 makes the count include the terminator: a path of three single-byte characters
    // gives 4, and the string gets 3. The second call then writes its terminator onto the string's
    // own.
    int bytes = WideCharToMultiByte(CP_ACP, 0, detail_.data->DevicePath, -1, nullptr, 0, nullptr, nullptr);
    path.assign(bytes > 0 ? static_cast<size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_ACP, 0, detail_.data->DevicePath, -1, &path[0], bytes, nullptr, nullptr);
    return HidFetchResult::Found;
  }

  std::unique_ptr<HidDevice> OpenFetched(uint32_t& error) override {
    if (detail_.data == nullptr) {
      error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    HANDLE handle = CreateFileW(detail_.data->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::free(detail_.data);
    // The record is spent whether or not the open succeeded; a second OpenFetched gives
    // ERROR_INVALID_PARAMETER.
    detail_.data = nullptr;
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return nullptr;
    }
    std::unique_ptr<HidDevice> device(new (std::nothrow) Win32HidDevice(handle));
    if (device == nullptr) {
      // No device took ownership of the handle, so it has to be closed here.
      CloseHandle(handle);
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return device;
  }

 private:
  HDEVINFO set_;
  GUID hidGuid_;
  DetailBuffer detail_;
};

class Win32HidBackend : public HidBackend {
 public:
  std::unique_ptr<HidInterfaceSet> OpenInterfaceSet(uint32_t& error) override {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return nullptr;
    }
    std::unique_ptr<HidInterfaceSet> result(new (std::nothrow) Win32HidInterfaceSet(set, hidGuid));
    if (result == nullptr) {
      // Without a Win32HidInterfaceSet to own it, the list must be destroyed here.
      SetupDiDestroyDeviceInfoList(set);
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return result;
  }
};

}  // namespace

std::shared_ptr<HidBackend> CreatePlatformHidBackend() { return std::make_shared<Win32HidBackend>(); }

}  // namespace vexlo
