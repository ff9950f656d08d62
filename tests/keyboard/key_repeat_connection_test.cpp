// A held key on a phone whose network drops: the repeat it started over the
// control connection (or over datagrams) ends with the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dispatcher.h"
#include "input_handlers.h"
#include "key_injection.h"
#include "key_injection_testing.h"
#include "key_sink_fake.h"
#include "loopback_peer.h"
#include "net_test_support.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using nettest::frame;
using nettest::wait_until;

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
  ASSERT_TRUE(wait_until([] { return key_repeat_threads_running() == 2; }));
  ASSERT_TRUE(wait_until([] { return recorded_key_events().size() >= 4; }));

  loopback::close_fd(phone);  // the phone walks out of the network mid-repeat
  EXPECT_TRUE(wait_until([] { return key_repeat_threads_running() == 0; }))
      << "a repeat outlived the phone that started it";
  EXPECT_FALSE(key_repeat_active.load());
  clear_recorded_key_events();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorded_key_events().empty());

  loopback::close_fd(datagrams);
  nettest::stop_and_settle(service);
  set_key_pauses_for_testing(0, 0);
}

}  // namespace
