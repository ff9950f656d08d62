// The screen paths on the X display named by DISPLAY (scripts/bench gives it
// a 1920x1080x24 Xvfb), each beside its floor in the same run:
//
//   op 1   a phone's snapshot request (op 1) over the real control connection,
//          request to reply, against a minimal loop that keeps one MIT-SHM
//          image attached and runs XShmGetImage plus the same encode
//          (conversion, compression, file) per snapshot;
//   Live   frames per second of a changing screen, scaled to 1280 wide, to a
//          page on the real web endpoint that acknowledges each frame, with
//          the milliseconds of a frame split into capture, scale, encode and
//          send; against the frame pipeline alone (grab, scale, encode in a
//          loop, no page);
//   still  the process's CPU with Live on and the screen still, against the
//          same time with Live off.
//
//   screen_bench [--rounds=5] [--requests=8] [--seconds=5] [--quick]
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "live_frames.h"
#include "live_view.h"
#include "page_socket.h"
#include "phone_client.h"
#include "screen_capture.h"
#include "service_context.h"
#include "snapshot_encoder.h"
#include "snapshot_floor.h"
#include "web_endpoint.h"
#include "wire.h"
#include "x_scene.h"

using namespace bench;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// CPU time of the whole process so far, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A page on the endpoint that takes Live frames and acknowledges each one.
class LivePageClient {
 public:
  bool open(const WebEndpoint& endpoint) {
    const WebEndpointAddress& address = web_endpoint_address(endpoint);
    return socket_.open(address.port, "/ws?t=" + address.token + "&name=bench") == 101;
  }
  bool say(const std::string& text) { return socket_.send(PageSocket::text_message(text)); }
  // The next Live frame (acknowledged at once): its size in bytes, or -1.
  long take_frame() {
    for (;;) {
      const long n = socket_.read_message(buffer_.data(), buffer_.size());
      if (n < 0) return -1;
      // The page's news ("player 1", "pad ...") and pongs pass by.
      if (n < long(LIVE_HEADER_SIZE) || std::memcmp(buffer_.data(), LIVE_MAGIC, 4) != 0) continue;
      const uint32_t frame = load_be32(buffer_.data() + 4);
      if (!say("live ack " + std::to_string(frame))) return -1;
      return n;
    }
  }

 private:
  PageSocket socket_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(32u << 20);
};

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t rounds = options.get("rounds", options.quick ? 1 : 5);
  const size_t requests = options.get("requests", options.quick ? 3 : 8);
  const double seconds = double(options.get("seconds", options.quick ? 2 : 5));
  if (!benchnet::startup()) return 1;

  XScene scene;
  if (!scene.ok()) {
    std::fprintf(stderr, "screen_bench: no 24-bit X display (DISPLAY)\n");
    return 1;
  }
  const std::string size = std::to_string(scene.width()) + "x" + std::to_string(scene.height());

  // ---- op 1: request to reply, against the minimal persistent loop.
  ServiceContext* service = start_service();
  benchnet::Sock phone = connect_phone(service);
  SnapshotFloor floor;
  if (phone == benchnet::kNoSocket || !floor.open()) {
    std::fprintf(stderr, "screen_bench: no phone connection or no shared memory image\n");
    return 1;
  }
  const std::vector<uint8_t> request = frame(phone::picture_request_body(PICTURE_SNAPSHOT, 0));
  uint8_t reply[REPLY_FRAME_SIZE];
  auto op1 = [&]() {
    const auto start = Clock::now();
    if (!benchnet::send_all(phone, request.data(), request.size()) ||
        !benchnet::receive_exact(phone, reply, int(REPLY_FRAME_SIZE)) || load_be32(reply + PACKET_HEADER_SIZE + 4) == 0)
      return -1.0;
    return ms_since(start);
  };
  op1();  // the first one connects and makes the image
  std::vector<double> ours, minimal;
  for (size_t r = 0; r < rounds; ++r) {
    std::vector<double> a, b;
    for (size_t i = 0; i < requests; ++i) {
      a.push_back(op1());
      const auto start = Clock::now();
      if (!floor.snapshot()) return 1;
      b.push_back(ms_since(start));
    }
    ours.push_back(median(a));
    minimal.push_back(median(b));
  }
  const double op1_ms = median(ours), floor_ms = median(minimal);
  row("snapshot op 1 " + size, std::string("request to reply vs ") + SnapshotFloor::description(), op1_ms, floor_ms, "ms",
      "<= 2x floor", op1_ms <= 2 * floor_ms);

  // ---- Live: a changing screen, 1280 wide, each frame acknowledged.
  WebEndpointOptions web;
  web.firstPort = 0;
  web.bindAddress = "127.0.0.1";
  web.token = "00112233445566778899aabbccddeeff";
  WebEndpointHandle endpoint = start_web_endpoint(web);
  LivePageClient page;
  if (!endpoint || !page.open(*endpoint)) {
    std::fprintf(stderr, "screen_bench: no web endpoint\n");
    return 1;
  }
  scene.animate(true);
  if (!page.say("live on 1280 50") || page.take_frame() < 0) return 1;
  const LiveStats before = web_endpoint_live_stats(*endpoint);
  size_t frames = 0, bytes = 0;
  const auto live_start = Clock::now();
  while (ms_since(live_start) < seconds * 1000) {
    const long n = page.take_frame();
    if (n < 0) return 1;
    ++frames;
    bytes += size_t(n);
  }
  const double live_s = ms_since(live_start) / 1000;
  const LiveStats after = web_endpoint_live_stats(*endpoint);
  const double made = double(after.frames - before.frames);
  const double fps = double(frames) / live_s;

  // The pipeline alone, on the same changing screen.
  LiveFrameMaker maker(make_screen_grabber());
  std::vector<uint8_t> out;
  LiveFrameInfo info;
  LiveFrameTimes alone_times;
  double alone_capture = 0, alone_scale = 0, alone_encode = 0;
  size_t alone_frames = 0;
  const auto alone_start = Clock::now();
  while (ms_since(alone_start) < seconds * 1000) {
    if (maker.make(1280, LIVE_DEFAULT_QUALITY, true, out, LIVE_HEADER_SIZE, &info, &alone_times) !=
        LiveFrameResult::Made)
      return 1;
    ++alone_frames;
    alone_capture += alone_times.capture;
    alone_scale += alone_times.scale;
    alone_encode += alone_times.encode;
  }
  const double alone_fps = double(alone_frames) / (ms_since(alone_start) / 1000);
  const std::string live_path = "live " + size + " -> 1280 wide";
  row(live_path, "frames/s, changing screen, page acks each vs pipeline alone", fps, alone_fps, "/s", ">= 25/s",
      fps >= 25);
  row(live_path, "ms/frame capture (grab + compare)", (after.capture_ms - before.capture_ms) / made,
      alone_capture / double(alone_frames), "ms", "-", true);
  row(live_path, "ms/frame scale", (after.scale_ms - before.scale_ms) / made, alone_scale / double(alone_frames), "ms",
      "-", true);
  row(live_path, "ms/frame encode (JPEG q50)", (after.encode_ms - before.encode_ms) / made,
      alone_encode / double(alone_frames), "ms", "-", true);
  row(live_path, "ms/frame send (handed over to ack)", (after.send_ms - before.send_ms) / made, NAN, "ms", "-", true);
  note("Live: " + std::to_string(frames) + " frames in " + std::to_string(live_s).substr(0, 4) + " s, " +
       std::to_string(bytes / std::max<size_t>(frames, 1) / 1024) + " KiB a frame at " + std::to_string(info.width) +
       "x" + std::to_string(info.height));

  // ---- A still screen: CPU with Live on, against Live off.
  scene.animate(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The last changes still come as frames: take them until a quiet second.
  std::thread taker([&] {
    while (page.take_frame() >= 0) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const LiveStats still_before = web_endpoint_live_stats(*endpoint);
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
  const double live_on_cpu = (process_cpu_seconds() - cpu) / (ms_since(start) / 1000) * 100;
  const LiveStats still_after = web_endpoint_live_stats(*endpoint);
  page.say("live off");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cpu = process_cpu_seconds();
  start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
  const double live_off_cpu = (process_cpu_seconds() - cpu) / (ms_since(start) / 1000) * 100;
  row("live still screen " + size, "process CPU, % of one core, Live on vs Live off", live_on_cpu, live_off_cpu, "%",
      "< 2%", live_on_cpu < 2);
  note("still screen: " + std::to_string(still_after.frames - still_before.frames) + " frames and " +
       std::to_string(still_after.unchanged - still_before.unchanged) + " grabs while Live was on");
  stop_web_endpoint(endpoint);  // ends the page's connection: the taker returns
  taker.join();
  return 0;
}
