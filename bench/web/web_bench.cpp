// The browser controller's path: frames sent by a page as WebSocket binary
// messages to the real web endpoint, against the same frames on the TCP
// control connection of the real network service, side by side in the same
// run. Both go through the real dispatcher and handlers: PadMessage frames
// through the pad handler and binding into the real library core, whose fake
// HID device stamps each 8-byte report as it is written (as controller_bench);
// picture requests through the picture handler, over a snapshot file written
// here (as picture_bench), each reply checked byte for byte against the file.
//
//   web_bench [--rounds=15] [--latency=2000] [--frames=20000] [--window=64]
//             [--transfers=5] [--kib=300] [--per-round=1] [--quick]
//
// Writes "qzvlog.log" (the library's log) and "654321.jpg" into the current
// directory.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_web_endpoint.h"
#include "fake_hid_backend.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "pad_sink.h"
#include "page_socket.h"
#include "phone_client.h"
#include "service_context.h"
#include "snapshot_encoder.h"
#include "vexlo_api.h"
#include "web_endpoint.h"
#include "wire.h"

namespace {

using namespace bench;

// One prepared message per call, as a page sends it.
class PageSender : public Sender {
 public:
  PageSender(PageSocket& page, const std::vector<uint8_t>& f) : page_(page), message_(PageSocket::binary_message(f)) {}
  bool send(size_t) override { return page_.send(message_); }

 private:
  PageSocket& page_;
  std::vector<uint8_t> message_;
};

// One picture request and its reply on one of the two connections; false
// when the reply is missing or malformed.
struct PictureLink {
  virtual ~PictureLink() = default;
  virtual bool round_trip(size_t request, uint8_t (&reply)[REPLY_FRAME_SIZE]) = 0;
};

class TcpPictureLink : public PictureLink {
 public:
  TcpPictureLink(benchnet::Sock s, const std::vector<std::vector<uint8_t>>& frames) : s_(s), frames_(frames) {}
  bool round_trip(size_t i, uint8_t (&reply)[REPLY_FRAME_SIZE]) override {
    return benchnet::send_all(s_, frames_[i].data(), frames_[i].size()) &&
           benchnet::receive_exact(s_, reply, int(REPLY_FRAME_SIZE)) && load_be32(reply) == PACKET_MAGIC;
  }

 private:
  benchnet::Sock s_;
  const std::vector<std::vector<uint8_t>>& frames_;
};

class PagePictureLink : public PictureLink {
 public:
  PagePictureLink(PageSocket& page, const std::vector<std::vector<uint8_t>>& frames) : page_(page) {
    for (const auto& f : frames) messages_.push_back(PageSocket::binary_message(f));
  }
  bool round_trip(size_t i, uint8_t (&reply)[REPLY_FRAME_SIZE]) override {
    if (!page_.send(messages_[i])) return false;
    for (;;) {
      bool text = false;
      const long n = page_.read_message(reply, sizeof reply, &text);
      // The page's news ("player 1", "pad ...", as it joins) pass by.
      if (n >= 0 && text) continue;
      return n == long(REPLY_FRAME_SIZE) && load_be32(reply) == PACKET_MAGIC;
    }
  }

 private:
  PageSocket& page_;
  std::vector<std::vector<uint8_t>> messages_;
};

void empty_library_log() {
  std::error_code ignored;
  // The library appends; a file emptied under it simply grows again from 0.
  std::filesystem::resize_file("qzvlog.log", 0, ignored);
}

struct Latency {
  std::vector<double> p50, p99, all;
  bool add(const std::vector<double>& lat) {
    if (lat.empty()) return false;
    p50.push_back(percentile(lat, 50));
    p99.push_back(percentile(lat, 99));
    all.insert(all.end(), lat.begin(), lat.end());
    return true;
  }
  // The tail of every round's samples together, for the notes.
  std::string tail() const {
    size_t slow = 0;
    for (double v : all) slow += v > 200;
    char text[160];
    std::snprintf(text, sizeof text, "p90 %.1f us, p99.9 %.0f us, %zu of %zu over 200 us", percentile(all, 90),
                  percentile(all, 99.9), slow, all.size());
    return text;
  }
};

// Heap allocations per frame sent one at a time, each finished before the
// next goes: the way a page sends while a thumb moves. Nothing here allocates
// on the client's side.
double allocations_one_at_a_time(Sender& sender, Sink& sink, size_t count) {
  const size_t base = sink.finished();
  const uint64_t a0 = allocation_count();
  for (size_t i = 0; i < count; ++i)
    if (!sender.send(i) || !wait_finished(sink, base + i + 1)) return NAN;
  return double(allocation_count() - a0) / count;
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  // Many short rounds: here a thread's placement can slow one path for a few
  // seconds at a time, and a median over many rounds steps over that.
  const size_t rounds = options.get("rounds", options.quick ? 3 : 15);
  const size_t latency_frames = options.get("latency", options.quick ? 300 : 2000);
  const size_t frames = options.get("frames", options.quick ? 2000 : 20000);
  const size_t window = options.get("window", 64);
  const size_t transfers = options.get("transfers", options.quick ? 1 : 5);
  const size_t file_size = options.get("kib", 300) * 1024;
  // Each round's figures on the standard error as well (the table keeps medians).
  const bool per_round = options.get("per-round", 0) != 0;
  if (!benchnet::startup()) return 1;

  // The snapshot file: bytes that differ from chunk to chunk.
  const std::vector<uint8_t> picture = write_picture_file(SNAPSHOT_FILE_NAME, file_size, "web_bench");
  if (picture.empty()) return 1;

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
  ServiceContext* service = start_service();  // also drops log lines, the endpoint's too
  PadSink pad(hid);

  BenchWebEndpoint web;
  if (!start_bench_web_endpoint("web_bench", &web)) return 1;
  const uint16_t web_port = web.port;

  benchnet::Sock phone = connect_phone(service);
  PageSocket page;
  const int status = page.open(web_port, "/ws?t=" + web.token + "&name=web%20bench");
  if (phone == benchnet::kNoSocket || status != 101) {
    std::fprintf(stderr, "web_bench: cannot connect on loopback (page upgrade answered %d)\n", status);
    return 1;
  }

  // JOY_X = 100, second pair absent: one record, one log entry, one report.
  const std::vector<uint8_t> pad_frame = frame(phone::pad_body(1, 100, PAD_NO_INPUT, 0));
  TcpSender tcp_pad(phone, pad_frame);
  PageSender page_pad(page, pad_frame);

  const size_t chunks = (file_size + PICTURE_CHUNK_SIZE - 1) / PICTURE_CHUNK_SIZE;
  std::vector<std::vector<uint8_t>> chunk_requests;
  for (size_t i = 0; i < chunks; ++i)
    chunk_requests.push_back(frame(phone::picture_request_body(PICTURE_CHUNK, uint32_t(i * PICTURE_CHUNK_SIZE))));
  TcpPictureLink tcp_picture(phone, chunk_requests);
  PagePictureLink page_picture(page, chunk_requests);

  std::vector<uint8_t> received(file_size);
  uint8_t reply[REPLY_FRAME_SIZE];
  // One whole transfer of the file; seconds, or -1 when a reply was missing
  // or the bytes differ from the file's.
  auto transfer = [&](PictureLink& link) {
    std::fill(received.begin(), received.end(), 0);
    const auto start = Clock::now();
    for (size_t i = 0; i < chunks; ++i) {
      if (!link.round_trip(i, reply)) return -1.0;
      uint32_t n = load_be32(reply + PACKET_HEADER_SIZE + 4);
      if (n > PICTURE_CHUNK_SIZE || i * PICTURE_CHUNK_SIZE + n > file_size) return -1.0;
      std::memcpy(received.data() + i * PICTURE_CHUNK_SIZE, reply + PACKET_HEADER_SIZE + 8, n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return received == picture ? seconds : -1.0;
  };

  // Warm-up on both connections; it also grows the fake's record to its final size.
  if (windowed_rate(tcp_pad, pad, frames, window) <= 0 || windowed_rate(page_pad, pad, frames, window) <= 0 ||
      transfer(tcp_picture) < 0 || transfer(page_picture) < 0) {
    std::fprintf(stderr, "web_bench: the warm-up lost frames, stalled or brought other bytes\n");
    return 1;
  }
  pad.clear();

  Latency tcp_lat, page_lat;
  std::vector<double> tcp_rate, page_rate, tcp_chunks, page_chunks, tcp_ms, page_ms;
  double tcp_alloc = NAN, page_alloc = NAN, tcp_alloc_single = NAN, page_alloc_single = NAN;
  double tcp_picture_alloc = NAN, page_picture_alloc = NAN;
  bool failed = false;
  for (size_t r = 0; r < rounds && !failed; ++r) {
    empty_library_log();
    // Neither connection always goes first.
    const bool page_first = r % 2 == 1;
    for (int k = 0; k < 2 && !failed; ++k) {
      const bool on_page = (k == 0) == page_first;
      pad.clear();
      failed = on_page ? !page_lat.add(closed_loop_latency(page_pad, pad, latency_frames))
                       : !tcp_lat.add(closed_loop_latency(tcp_pad, pad, latency_frames));
      if (r == 0 && !failed) {
        pad.clear();
        double& a = on_page ? page_alloc_single : tcp_alloc_single;
        a = allocations_one_at_a_time(on_page ? static_cast<Sender&>(page_pad) : tcp_pad, pad, latency_frames);
        failed = std::isnan(a);
      }
    }
    for (int k = 0; k < 2 && !failed; ++k) {
      const bool on_page = (k == 0) == page_first;
      pad.clear();
      const uint64_t a0 = allocation_count();
      const double rate = windowed_rate(on_page ? static_cast<Sender&>(page_pad) : tcp_pad, pad, frames, window);
      const double per_frame = double(allocation_count() - a0) / frames;
      if (r == 0) (on_page ? page_alloc : tcp_alloc) = per_frame;
      (on_page ? page_rate : tcp_rate).push_back(rate);
      failed = rate <= 0;
    }
    pad.clear();

    std::vector<double> tcp_s, page_s;
    for (size_t t = 0; t < transfers && !failed; ++t) {
      for (int k = 0; k < 2 && !failed; ++k) {
        const bool on_page = (k == 0) == ((r + t) % 2 == 1);
        const uint64_t a0 = allocation_count();
        const double s = transfer(on_page ? static_cast<PictureLink&>(page_picture) : tcp_picture);
        const double per_request = double(allocation_count() - a0) / chunks;
        if (r == 0 && t == 0) (on_page ? page_picture_alloc : tcp_picture_alloc) = per_request;
        (on_page ? page_s : tcp_s).push_back(s);
        failed = s < 0;
      }
    }
    if (failed) break;
    // Rates from the median transfer: a transfer that another program's
    // time slice lands in moves a total, not a median.
    tcp_chunks.push_back(chunks / median(tcp_s));
    page_chunks.push_back(chunks / median(page_s));
    tcp_ms.push_back(median(tcp_s) * 1000);
    page_ms.push_back(median(page_s) * 1000);
    if (per_round)
      std::fprintf(stderr,
                   "round %zu: latency p50 WebSocket %.1f us, TCP %.1f us; windowed WebSocket %.0f/s, TCP %.0f/s; "
                   "chunk round trips WebSocket %.0f/s, TCP %.0f/s\n",
                   r + 1, page_lat.p50.back(), tcp_lat.p50.back(), page_rate.back(), tcp_rate.back(),
                   page_chunks.back(), tcp_chunks.back());
  }
  if (failed) {
    std::fprintf(stderr, "web_bench: a run lost frames, stalled or brought other bytes than the file's\n");
    return 1;
  }

  note("web: WebSocket page (127.0.0.1) against the TCP control connection, both into the same service; " +
       std::to_string(rounds) + " rounds of " + std::to_string(latency_frames) + " closed-loop PadMessage frames, " +
       std::to_string(frames) + " frames windowed (" + std::to_string(window) + " in flight) and " +
       std::to_string(transfers) + " transfers of a " + std::to_string(file_size / 1024) + " KiB file (" +
       std::to_string(chunks) + " op-2 requests each, one at a time); medians over rounds");
  note("web: controller latency, all rounds: WebSocket " + page_lat.tail() + "; TCP " + tcp_lat.tail());
  row("controller WebSocket", "latency p50 send->report, vs TCP", median(page_lat.p50), median(tcp_lat.p50), "us", "",
      true);
  row("controller WebSocket", "latency p99 send->report, vs TCP", median(page_lat.p99), median(tcp_lat.p99), "us", "",
      true);
  row("controller WebSocket", "frames/s windowed, vs TCP", median(page_rate), median(tcp_rate), "/s", "", true);
  row("controller WebSocket", "heap allocations/frame one at a time, vs TCP", page_alloc_single, tcp_alloc_single,
      "", "", true);
  row("controller WebSocket", "heap allocations/frame windowed, vs TCP", page_alloc, tcp_alloc, "", "", true);
  row("picture WebSocket", "chunk round trips/s (op 2), vs TCP", median(page_chunks), median(tcp_chunks), "/s", "",
      true);
  row("picture WebSocket", "whole " + std::to_string(file_size / 1024) + " KiB transfer, vs TCP", median(page_ms),
      median(tcp_ms), "ms", "", true);
  row("picture WebSocket", "heap allocations/request, vs TCP", page_picture_alloc, tcp_picture_alloc, "", "", true);

  page.close();
  benchnet::close(phone);
  std::fflush(nullptr);
  // The service's and the endpoint's threads are never joined (as in the
  // program's own exit path for the service); leave at once.
  std::_Exit(0);
}
