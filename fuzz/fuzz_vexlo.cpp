// The controller library's exports with any records, against the fake HID
// device (the virtual joystick) and a fake DirectInput for the probe.
//
// Input: a run of steps, each [step:1][argument bytes]:
//   0: Vexon_Exit    1: Vexon_Start
//   2: Vexon_PostBtnMSG [index:4][value:4]
//   3: Vexon_PostMulitBtnMSG with no array and [count:1] (signed)
//   other: Vexon_PostMulitBtnMSG with [count:1] (signed) and the records that
//          follow (as many whole 8-byte records as there are, at most count)
//
// Checked: the result code (3 when stopped; else 1 for the first index outside
// 0..18, 2 for the first value outside its field's range, 0 otherwise) and
// that exactly one report reaches the device for each call that returns 0 and
// none for the others.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_hid_backend.h"
#include "fake_joystick_backend.h"
#include "fuzz_support.h"
#include "joystick_backend.h"
#include "vexlo_api.h"

namespace fs = std::filesystem;

namespace {

// Value ranges of the 19 fields: four axes and the throttle take any signed
// byte, the hat 0..15, the twelve buttons 0..1, the vibration field -1..0.
struct Range {
  int lo, hi;
};
Range field_range(int32_t index) {
  if (index <= 4) return {-128, 127};
  if (index == 5) return {0, 15};
  if (index <= 17) return {0, 1};
  return {-1, 0};
}

int32_t expected_code(const BtnMsgRecord* records, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].index < 0 || records[i].index > 18) return VEXON_BAD_INDEX;
    Range r = field_range(records[i].index);
    if (records[i].value < r.lo || records[i].value > r.hi) return VEXON_BAD_VALUE;
  }
  return VEXON_OK;
}

std::shared_ptr<vexlo::FakeHidBackend> g_device;
bool g_started = false;
fs::path g_folder;

// One HID interface with the fake's defaults: the virtual joystick.
std::shared_ptr<vexlo::FakeHidBackend> one_virtual_joystick() {
  return std::shared_ptr<vexlo::FakeHidBackend>(new vexlo::FakeHidBackend({{}}));
}

void remove_folder() {
  std::error_code ignored;
  fs::current_path(g_folder.parent_path(), ignored);
  fs::remove_all(g_folder, ignored);
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
    return int32_t(v);
  }
};

void expect_post(int32_t result, int32_t expected, size_t reports_before) {
  FUZZ_CHECK(result == expected);
  FUZZ_CHECK(g_device->ReportCount() == reports_before + (result == VEXON_OK ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  std::string pattern = (fs::temp_directory_path() / "tavix-fuzz-vexlo-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  g_folder = pattern;
  fs::current_path(g_folder);
  std::atexit(remove_folder);
  // A folder where the log file would go: the library cannot open its log
  // and stays silent instead of writing a line per record for millions of runs.
  fs::create_directory("qzvlog.log");
  return 0;
}

// Each input starts a fresh library on fresh fakes and stops it at the end, so
// it leaves nothing allocated behind (what is left is a leak).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_device = one_virtual_joystick();
  vexlo::InstallHidBackend(g_device);
  vexlo::InstallJoystickBackend(std::make_shared<vexlo::FakeJoystickBackend>(vexlo::FakeJoystickConfig{}));
  FUZZ_CHECK(Vexon_Start() == 0);
  g_started = true;

  Reader in{data, size};
  while (in.more()) {
    const uint8_t step = in.byte();
    const size_t before = g_device->ReportCount();
    switch (step % 8) {
      case 0:
        FUZZ_CHECK(Vexon_Exit() == 0);
        g_started = false;
        break;
      case 1:
        FUZZ_CHECK(Vexon_Start() == 0);
        g_started = true;
        break;
      case 2: {
        BtnMsgRecord record{};
        record.index = in.word();
        const int32_t value = in.word();
        record.value = int8_t(uint8_t(value & 0xFF));  // only the low byte counts
        int32_t result = Vexon_PostBtnMSG(record.index, value);
        expect_post(result, g_started ? expected_code(&record, 1) : VEXON_NOT_STARTED, before);
        break;
      }
      case 3: {
        const int32_t count = int8_t(in.byte());
        int32_t result = Vexon_PostMulitBtnMSG(nullptr, count);
        int32_t expected = !g_started ? VEXON_NOT_STARTED : count > 0 ? VEXON_BAD_INDEX : VEXON_OK;
        expect_post(result, expected, before);
        break;
      }
      default: {
        const int32_t count = int8_t(in.byte());
        const size_t available = (in.size - in.at) / sizeof(BtnMsgRecord);
        const size_t n = count > 0 ? std::min(size_t(count), available) : 0;
        // The caller's array exactly: a read past it is an ASan report.
        std::unique_ptr<BtnMsgRecord[]> records(new BtnMsgRecord[n ? n : 1]);
        std::memcpy(records.get(), in.data + in.at, n * sizeof(BtnMsgRecord));
        in.at += n * sizeof(BtnMsgRecord);
        const int32_t passed = count > 0 ? int32_t(n) : count;
        int32_t result = Vexon_PostMulitBtnMSG(records.get(), passed);
        expect_post(result, g_started ? expected_code(records.get(), passed) : VEXON_NOT_STARTED, before);
        break;
      }
    }
  }

  FUZZ_CHECK(Vexon_Exit() == 0);
  g_started = false;
  vexlo::InstallHidBackend(nullptr);
  vexlo::InstallJoystickBackend(nullptr);
  g_device.reset();
  return 0;
}
