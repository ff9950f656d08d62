// A held key on a phone whose network drops: the repeat it started over the
// control connection (or over datagrams) ends with the connection, and what
// the phone held (keys, buttons, axes) is let go.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "dispatcher.h"
#include "fake_hid_backend.h"
#include "input_handlers.h"
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_sink_fake.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "vexlo_api.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using nettest::frame;
using nettest::wait_until;

// Both tests send real messages over loopback: key_body and pad_body build the bytes, frame wraps
// them, and a TCP and a UDP socket carry them to a started service. Results are read back from the
// recording key sink and the fake HID backend, polled with wait_until because they follow the send
// asynchronously. Closing the TCP socket is the event under test; the UDP socket stays open until
// the checks are over, so it cannot be what ended the input sent through it.
std::vector<uint8_t> key_body(uint16_t vk, uint32_t flags) {
  return {0x00, 0x03, uint8_t(vk >> 8), uint8_t(vk), uint8_t(flags >> 24), uint8_t(flags >> 16),
          uint8_t(flags >> 8), uint8_t(flags)};
}

TEST(KeyRepeatConnection, RepeatsStartedByAPhoneEndWhenItsConnectionDrops) {
  set_key_sink(&recording_key_sink());
  set_key_pauses_for_testing(0, 20);
  install_input_handlers();
  ServiceContext* service = nettest::start_test_service(2000, 2000);

  int phone = loopback::tcp_connect(service->info.tcpPort);
  ASSERT_NE(phone, -1);
  auto start = frame(key_body(0x08, KEY_REPEAT_START | KEY_DOWN));
  loopback::send_raw(phone, start.data(), start.size());
  int datagrams = loopback::udp_open();
  auto udp_start = frame(key_body(0x25, KEY_REPEAT_START | KEY_DOWN), 1);
  loopback::udp_send(datagrams, udp_start.data(), udp_start.size(), service->info.udpPort);
  // One repeat per start message: 0x08 from the TCP connection and 0x25 from the datagram.
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 2; }));
  ASSERT_TRUE(wait_until([] { return recorded_key_events().size() >= 4; }));

  loopback::close_fd(phone);  // the phone walks out of the network mid-repeat
  EXPECT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }))
      << "a repeat outlived the phone that started it";
  EXPECT_FALSE(key_repeat_active.load());
  // Cleared only once no repeat thread is left, so whatever turns up in the next 100 ms is a late
  // event.
  clear_recorded_key_events();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorded_key_events().empty());

  loopback::close_fd(datagrams);
  nettest::stop_and_settle(service);
  set_key_pauses_for_testing(0, 0);
}

// Layout is type, two indices, then two values, each high byte first. The second index is 0xFF,
// leaving that pair unused. Only the low byte of index and value is kept, so both must stay below
// 256: pad_body(1, 100) carries index 1 and value 0x64.
std::vector<uint8_t> pad_body(uint16_t index, uint16_t value) {
  return {0x00, 0x04, 0x00, uint8_t(index), 0x00, 0xFF, 0x00, uint8_t(value), 0x00, 0x00};
}

// Replays the whole record, and the last event for vk decides: press, release, press gives true. A
// key with no event counts as up.
bool key_down(uint16_t vk) {
  bool down = false;
  for (const RecordedKeyEvent& e : recorded_key_events())
    if (e.vk == vk) down = (e.flags & KEY_EVENT_KEYUP) == 0;
  return down;
}

TEST(KeyRepeatConnection, WhatAPhoneHeldIsLetGoWhenItsConnectionCloses) {
  auto hid = std::make_shared<vexlo::FakeHidBackend>(std::vector<vexlo::FakeHidInterface>{vexlo::FakeHidInterface{}});
  vexlo::InstallHidBackend(hid);
  bind_library_for_testing(Vexon_Start, Vexon_Exit, nullptr, Vexon_PostMulitBtnMSG);
  Vexon_Start();
  Vexon_PostBtnMSG(5, 4);  // the hat centred, as the program does at start
  set_key_sink(&recording_key_sink());
  clear_recorded_key_events();
  set_key_pauses_for_testing(0, 20);
  install_input_handlers();
  ServiceContext* service = nettest::start_test_service(2000, 2000);
  // back() needs at least one report to exist.
  auto last_report = [&] { return std::array<uint8_t, 8>(hid->Reports().back().bytes); };
  const std::array<uint8_t, 8> rest = {0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x04, 0x00};

  int phone = loopback::tcp_connect(service->info.tcpPort);
  ASSERT_NE(phone, -1);
  for (const auto& body : {key_body(0x10, KEY_DOWN), key_body(0x08, KEY_REPEAT_START | KEY_DOWN), pad_body(6, 1)}) {
    auto f = frame(body);
    loopback::send_raw(phone, f.data(), f.size());
  }
  // X from the phone's datagrams: the same phone, another door.
  int datagrams = loopback::udp_open();
  auto x = frame(pad_body(1, 100), 1);
  loopback::udp_send(datagrams, x.data(), x.size(), service->info.udpPort);
  ASSERT_TRUE(wait_until([&] { return key_down(0x10) && key_down(0x08); }));
  // X 100 is the 0x64 in byte 2. The button adds 0x10 to the centred hat's 4 in byte 6, giving
  // 0x14.
  ASSERT_TRUE(wait_until([&] { return last_report() == std::array<uint8_t, 8>{0, 0, 0x64, 0, 0, 5, 0x14, 0}; }));

  loopback::close_fd(phone);
  EXPECT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }));
  EXPECT_TRUE(wait_until([&] { return !key_down(0x10) && !key_down(0x08); })) << "a key outlived its phone";
  EXPECT_TRUE(wait_until([&] { return last_report() == rest; })) << "the pad stayed where the phone left it";
  // Checked again after a pause, since a repeat could press 0x08 once more after its release had
  // already satisfied the wait.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(key_down(0x08));
  EXPECT_EQ(last_report(), rest);

  loopback::close_fd(datagrams);
  // The service stops before the sink, the library binding and the backend it feeds are taken
  // away.
  nettest::stop_and_settle(service);
  set_key_pauses_for_testing(0, 0);
  set_key_sink(nullptr);
  Vexon_Exit();
  unbind_library();
  vexlo::InstallHidBackend(nullptr);
}

}  // namespace
