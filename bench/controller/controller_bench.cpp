// Controller path: PadMessage frames from a phone over TCP and over the
// datagram channel, through the real network service, dispatcher, pad handler
// and binding into the real library core, whose fake HID device stamps each
// 8-byte report as it is written. Side by side in the same run: a reference
// receiver that only reads header and body, the transport's limit.
//
//   controller_bench [--rounds=5] [--latency=5000] [--frames=100000] [--window=64] [--quick]
//
// Writes "qzvlog.log" (the library's log, one entry per pair) into the
// current directory and empties it between rounds where the platform lets it.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "fake_hid_backend.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "pad_sink.h"
#include "phone_client.h"
#include "service_context.h"
#include "vexlo_api.h"
#include "wire.h"

namespace {

using namespace bench;

// Datagrams numbered 1, 2, 3... after a sequence-0 frame that restarts the
// server's numbering (and is itself a frame the sink finishes).
class UdpSender : public Sender {
 public:
  UdpSender(benchnet::Sock s, uint16_t port, std::vector<uint8_t> f) : s_(s), port_(port), frame_(std::move(f)) {}
  bool restart(Sink& sink) {
    set_sequence(frame_, 0);
    size_t before = sink.finished();
    sequence_ = 0;
    return benchnet::udp_send(s_, port_, frame_.data(), frame_.size()) && wait_finished(sink, before + 1);
  }
  bool send(size_t) override {
    set_sequence(frame_, ++sequence_);
    return benchnet::udp_send(s_, port_, frame_.data(), frame_.size());
  }

 private:
  benchnet::Sock s_;
  uint16_t port_;
  std::vector<uint8_t> frame_;
  uint32_t sequence_ = 0;
};

struct Series {
  std::vector<double> p50, p99, rate;
};

void empty_library_log() {
#if !defined(_WIN32)
  std::error_code ignored;
  // The library appends; a file emptied under it simply grows again from 0.
  std::filesystem::resize_file("qzvlog.log", 0, ignored);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t rounds = options.get("rounds", options.quick ? 1 : 5);
  const size_t latency_frames = options.get("latency", options.quick ? 500 : 5000);
  const size_t frames = options.get("frames", options.quick ? 5000 : 100000);
  const size_t window = options.get("window", 64);
  const size_t batch = 64;
  if (!benchnet::startup()) return 1;

  // A short device path keeps the fake's per-report record free of heap text.
  vexlo::FakeHidInterface device;
  device.path = "bench-pad";
  auto hid = std::make_shared<vexlo::FakeHidBackend>(std::vector<vexlo::FakeHidInterface>{device});
  vexlo::InstallHidBackend(hid);
  bind_library_for_testing(Vexon_Start, Vexon_Exit, nullptr, Vexon_PostMulitBtnMSG);
  {
    BindingCall call;
    if (auto start = call.start()) start();
  }
  ServiceContext* service = start_service();
  PadSink pad(hid);

  ReferenceReceiver ref_tcp, ref_udp;
  if (!ref_tcp.start_tcp() || !ref_udp.start_udp()) {
    std::fprintf(stderr, "controller_bench: reference receivers could not start\n");
    return 1;
  }
  benchnet::Sock to_server = connect_phone(service);
  benchnet::Sock to_ref = benchnet::tcp_connect(ref_tcp.port());
  uint16_t any = 0;
  benchnet::Sock udp = benchnet::udp_bind(&any);
  if (to_server == benchnet::kNoSocket || to_ref == benchnet::kNoSocket || udp == benchnet::kNoSocket) {
    std::fprintf(stderr, "controller_bench: cannot connect on loopback\n");
    return 1;
  }

  // JOY_X = 100, second pair absent: one record, one log entry, one report.
  const std::vector<uint8_t> pad_frame = frame(phone::pad_body(1, 100, PAD_NO_INPUT, 0));
  TcpSender server_tcp(to_server, pad_frame), reference_tcp(to_ref, pad_frame);
  UdpSender server_udp(udp, service->info.udpPort, pad_frame), reference_udp(udp, ref_udp.port(), pad_frame);

  // Warm-up, which also grows the fake's record to its final size.
  stream_rate(to_server, pad_frame, frames, batch);
  stream_rate(to_ref, pad_frame, frames, batch);

  Series srv_tcp, ref_tcp_s, srv_udp, ref_udp_s;
  std::vector<double> srv_tcp_w, ref_tcp_w;
  double alloc_tcp = NAN, alloc_udp = NAN;
  bool failed = false;
  for (size_t r = 0; r < rounds && !failed; ++r) {
    empty_library_log();
    pad.clear();
    auto record = [&](Series& s, const std::vector<double>& lat, double rate) {
      if (lat.empty() || rate <= 0) failed = true;
      s.p50.push_back(percentile(lat, 50));
      s.p99.push_back(percentile(lat, 99));
      s.rate.push_back(rate);
    };
    // TCP: latency, then a stream of frames as fast as the connection takes them.
    record(ref_tcp_s, closed_loop_latency(reference_tcp, ref_tcp, latency_frames),
           stream_rate(to_ref, pad_frame, frames, batch));
    record(srv_tcp, closed_loop_latency(server_tcp, pad, latency_frames),
           stream_rate(to_server, pad_frame, frames, batch));
    pad.clear();
    // The same per-frame sends with a bounded window, as the datagram runs do.
    ref_tcp_w.push_back(windowed_rate(reference_tcp, ref_tcp, frames, window));
    uint64_t a0 = allocation_count();
    srv_tcp_w.push_back(windowed_rate(server_tcp, pad, frames, window));
    if (r == 0) alloc_tcp = double(allocation_count() - a0) / frames;
    pad.clear();

    // Datagrams.
    if (!reference_udp.restart(ref_udp) || !server_udp.restart(pad)) {
      failed = true;
      break;
    }
    record(ref_udp_s, closed_loop_latency(reference_udp, ref_udp, latency_frames),
           windowed_rate(reference_udp, ref_udp, frames, window));
    pad.clear();
    std::vector<double> lat = closed_loop_latency(server_udp, pad, latency_frames);
    pad.clear();
    a0 = allocation_count();
    double rate = windowed_rate(server_udp, pad, frames, window);
    if (r == 0) alloc_udp = double(allocation_count() - a0) / frames;
    record(srv_udp, lat, rate);
  }
  if (failed) {
    std::fprintf(stderr, "controller_bench: a run lost frames or stalled\n");
    return 1;
  }

  note("controller: " + std::to_string(rounds) + " rounds, " + std::to_string(latency_frames) +
       " closed-loop frames for latency, " + std::to_string(frames) + " frames per rate run (TCP streamed " +
       std::to_string(batch) + " frames per send; windowed runs keep " + std::to_string(window) +
       " frames in flight, one send per frame); medians over rounds");
  const double tcp_p50 = median(srv_tcp.p50), ref_tcp_p50 = median(ref_tcp_s.p50);
  const double udp_p50 = median(srv_udp.p50), ref_udp_p50 = median(ref_udp_s.p50);
  row("controller TCP", "latency p50 send->report", tcp_p50, ref_tcp_p50, "us", "<= 2x reference",
      tcp_p50 <= 2 * ref_tcp_p50);
  row("controller TCP", "latency p99 send->report", median(srv_tcp.p99), median(ref_tcp_s.p99), "us", "", true);
  const double tcp_rate = median(srv_tcp.rate);
  row("controller TCP", "frames/s streamed", tcp_rate, median(ref_tcp_s.rate), "/s", ">= 100000/s",
      tcp_rate >= 100000);
  const double tcp_w = median(srv_tcp_w);
  row("controller TCP", "frames/s windowed", tcp_w, median(ref_tcp_w), "/s", "", true);
  row("controller UDP", "latency p50 send->report", udp_p50, ref_udp_p50, "us", "<= 2x reference",
      udp_p50 <= 2 * ref_udp_p50);
  row("controller UDP", "latency p99 send->report", median(srv_udp.p99), median(ref_udp_s.p99), "us", "", true);
  const double udp_rate = median(srv_udp.rate);
  row("controller UDP", "frames/s windowed", udp_rate, median(ref_udp_s.rate), "/s", ">= TCP windowed",
      udp_rate >= tcp_w);
  row("controller TCP", "heap allocations/frame", alloc_tcp, NAN, "", "0", alloc_tcp < 0.001);
  row("controller UDP", "heap allocations/frame", alloc_udp, NAN, "", "0", alloc_udp < 0.001);

  benchnet::close(to_server);
  benchnet::close(to_ref);
  benchnet::close(udp);
  std::fflush(nullptr);
  // The service's threads are never joined (as in the program); leave at once.
  std::_Exit(0);
}
