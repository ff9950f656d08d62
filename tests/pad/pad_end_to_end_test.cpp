// A controller message from its wire bytes to the joystick report: the
// dispatcher, the forwarding handler and the binding in front of the real
// library core, which writes to a fake HID device.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dispatcher.h"
#include "fake_hid_backend.h"
#include "input_handlers.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "vexlo_api.h"
#include "wire.h"

namespace {

using Report = std::array<uint8_t, 8>;

struct WireCase {
  const char* name;
  std::vector<uint8_t> body;  // wire form
  bool writes;                // the library writes a report for it
  Report report;              // the last report after it
};

void dispatch_wire(const std::vector<uint8_t>& wire) {
  uint8_t body[MAX_BODY_LENGTH] = {};
  std::memcpy(body, wire.data(), wire.size());
  body_to_host(body);
  EXPECT_EQ(dispatch_message_body(body), 0);
}

TEST(PadEndToEnd, WireBodiesBecomeReports) {
  auto hid = std::make_shared<vexlo::FakeHidBackend>(std::vector<vexlo::FakeHidInterface>{vexlo::FakeHidInterface{}});
  vexlo::InstallHidBackend(hid);
  bind_library_for_testing(Vexon_Start, Vexon_Exit, nullptr, Vexon_PostMulitBtnMSG);
  install_input_handlers();
  {
    BindingCall call;
    ASSERT_NE(call.start(), nullptr);
    call.start()();
  }

  const WireCase cases[] = {
      // index2 = 6 (JOY_B_1) value 1, index1 = 5 (JOY_HAT) value 4.
      {"hat and button", {0x00, 0x04, 0x00, 0x06, 0x00, 0x05, 0x00, 0x01, 0x00, 0x04}, true,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x14, 0x00}},
      // JOY_X with 0x01C8: only the low byte, -56, travels.
      {"axis low byte", {0x00, 0x04, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC8}, true,
       {0x00, 0x00, 0xC8, 0x00, 0x00, 0x05, 0x14, 0x00}},
      // No pair: the current state is written again.
      {"no pair", {0x00, 0x04, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}, true,
       {0x00, 0x00, 0xC8, 0x00, 0x00, 0x05, 0x14, 0x00}},
      // JOY_HAT with 127 is out of range: rejected, nothing written.
      {"rejected value", {0x00, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x7F}, false,
       {0x00, 0x00, 0xC8, 0x00, 0x00, 0x05, 0x14, 0x00}},
      // Pair 2 alone (JOY_B_12 is left alone: it would run the probe).
      {"second pair only", {0x00, 0x04, 0x00, 0x10, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}, true,
       {0x00, 0x00, 0xC8, 0x00, 0x00, 0x05, 0x14, 0x40}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = hid->ReportCount();
    dispatch_wire(c.body);
    ASSERT_EQ(hid->ReportCount(), before + (c.writes ? 1 : 0));
    ASSERT_GT(hid->ReportCount(), 0u);
    EXPECT_EQ(Report(hid->Reports().back().bytes), c.report);
  }

  // After the binding is gone a message reaches nothing.
  {
    BindingCall call;
    if (auto exit = call.exit()) exit();
  }
  unbind_library();
  const size_t before = hid->ReportCount();
  dispatch_wire({0x00, 0x04, 0x00, 0xFF, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02});
  EXPECT_EQ(hid->ReportCount(), before);
  vexlo::InstallHidBackend(nullptr);
}

}  // namespace
