// DSU path: a page's "motion ..." text, read (parse_motion_message) and told
// to the players' store (PlayerStates::note_motion), to the data packet the
// DSU service sends for it, received by a subscribed emulator's socket on
// loopback. Closed loop: one message, wait for its packet, next. Reference:
// the same 100-byte datagram sent with one sendto from a socket of the same
// process to the same emulator socket, received the same way; the difference
// is the server's share. Also the caller's own time in the store and the
// server (the call's duration; the packet is on the socket when it returns)
// and the heap allocations per message.
//
//   dsu_bench [--rounds=5] [--messages=2000] [--quick]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "dsu_protocol.h"
#include "dsu_service.h"
#include "motion_message.h"
#include "socket_util.h"

using namespace bench;

namespace {

// An emulator's socket: subscribed to slot 0, reading data packets.
struct Emulator {
  int fd = socket_udp_bind_sole("127.0.0.1", 0);
  uint16_t port = 0;
  uint8_t packet[256];

  bool receive() {
    uint16_t from = 0;
    char address[24];
    return socket_receive_from(fd, packet, sizeof packet, &from, address) == int(DSU_DATA_PACKET_SIZE);
  }
};

// A data request for slot 0, as an emulator sends it.
std::vector<uint8_t> subscribe_slot0() {
  std::vector<uint8_t> p(28, 0);
  const uint8_t head[] = {'D', 'S', 'U', 'C', 0xE9, 0x03, 12, 0};
  std::copy(head, head + 8, p.begin());
  p[16] = 0x02;
  p[18] = 0x10;  // type 0x100002
  p[20] = 1;     // by slot
  const uint32_t crc = dsu_crc32(p.data(), p.size());
  for (int i = 0; i < 4; ++i) p[8 + i] = uint8_t(crc >> (8 * i));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t rounds = options.get("rounds", options.quick ? 1 : 5);
  const size_t messages = options.get("messages", options.quick ? 200 : 2000);
  redirect_stdout(
#if defined(_WIN32)
      "NUL"
#else
      "/dev/null"
#endif
  );

  PlayerStates states;
  DsuService service(states);
  DsuServerOptions where;
  where.port = 0;
  if (!service.start(where)) {
    std::fprintf(stderr, "dsu_bench: the DSU service did not start\n");
    return 1;
  }
  Emulator emulator;
  const int sender = socket_udp_bind_sole("127.0.0.1", 0);
  if (emulator.fd == -1 || sender == -1 || socket_address(emulator.fd, &emulator.port) != 0) {
    std::fprintf(stderr, "dsu_bench: no loopback sockets\n");
    return 1;
  }
  const std::vector<uint8_t> request = subscribe_slot0();
  socket_send_datagram(emulator.fd, request.data(), int(request.size()), "127.0.0.1", service.port());
  if (!emulator.receive()) {  // the state at once
    std::fprintf(stderr, "dsu_bench: no answer to the subscription\n");
    return 1;
  }
  uint8_t reference_packet[DSU_DATA_PACKET_SIZE];
  std::copy(emulator.packet, emulator.packet + DSU_DATA_PACKET_SIZE, reference_packet);

  // Texts prepared beforehand, as the page's would arrive: a phone held
  // still-ish at 60 readings a second.
  std::vector<std::string> texts;
  for (size_t i = 0; i < messages; ++i) {
    char text[MOTION_MESSAGE_MAX_BYTES + 1];
    std::snprintf(text, sizeof text, "motion %.3f 0.12 9.79 0.31 %.2f -1.5 0.25", 1000 + i * 16.667,
                  double(i % 50) / 10);
    texts.emplace_back(text);
  }

  std::vector<double> ours_p50, ours_p99, ref_p50, ref_p99, call_p50, call_p99;
  double allocations_per_message = NAN;
  for (size_t r = 0; r < rounds; ++r) {
    std::vector<double> ours, ref, call;
    ours.reserve(messages);
    ref.reserve(messages);
    call.reserve(messages);
    // Asked again each round, as an emulator does, so that it never lapses.
    socket_send_datagram(emulator.fd, request.data(), int(request.size()), "127.0.0.1", service.port());
    if (!emulator.receive()) return 1;
    const uint64_t allocated_before = allocation_count();
    for (size_t i = 0; i < messages; ++i) {
      const Clock::time_point start = Clock::now();
      MotionReading reading;
      if (!parse_motion_message(texts[i].data(), texts[i].size(), &reading)) return 1;
      states.note_motion(1, reading);
      const Clock::time_point returned = Clock::now();
      if (!emulator.receive()) return 1;
      const Clock::time_point received = Clock::now();
      ours.push_back(micros(received - start));
      call.push_back(micros(returned - start));
    }
    if (r == 0) allocations_per_message = double(allocation_count() - allocated_before) / double(messages);
    for (size_t i = 0; i < messages; ++i) {
      const Clock::time_point start = Clock::now();
      socket_send_datagram(sender, reference_packet, int(sizeof reference_packet), "127.0.0.1", emulator.port);
      if (!emulator.receive()) return 1;
      ref.push_back(micros(Clock::now() - start));
    }
    ours_p50.push_back(percentile(ours, 50));
    ours_p99.push_back(percentile(ours, 99));
    ref_p50.push_back(percentile(ref, 50));
    ref_p99.push_back(percentile(ref, 99));
    call_p50.push_back(percentile(call, 50));
    call_p99.push_back(percentile(call, 99));
  }
  note("dsu: " + std::to_string(rounds) + " rounds of " + std::to_string(messages) +
       " motion texts, parse + note_motion to the data packet received by a subscribed loopback socket, one at a "
       "time; reference: one sendto of the same 100-byte datagram to the same socket; medians over rounds");
  row("dsu motion", "latency p50 text->packet received", median(ours_p50), median(ref_p50), "us", "", true);
  row("dsu motion", "latency p99 text->packet received", median(ours_p99), median(ref_p99), "us", "", true);
  row("dsu motion", "server's share p50 (ours - reference)", median(ours_p50) - median(ref_p50), NAN, "us", "", true);
  row("dsu motion", "caller's time p50 (parse + note_motion, packet sent)", median(call_p50), NAN, "us", "", true);
  row("dsu motion", "caller's time p99", median(call_p99), NAN, "us", "", true);
  row("dsu motion", "heap allocations/message", allocations_per_message, NAN, "", "0",
      allocations_per_message < 0.001);
  service.stop();
  socket_close(sender);
  socket_close(emulator.fd);
  return 0;
}
