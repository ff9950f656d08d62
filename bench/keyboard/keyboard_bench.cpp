// Keyboard path: KeyMessage frames (press, flags 1, and release, flags 2, in
// turn) over TCP through the real network service and key handler into the
// recording key sink. The handler prints one diagnostic line per message on
// standard output; this program sends those lines to the file named by
// --diagnostics (default: the null device) and prints its results on the
// standard output it was started with. Reference: the same stream into a
// receiver that only reads header and body.
//
//   keyboard_bench [--rounds=5] [--frames=100000] [--diagnostics=FILE] [--quick]
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "key_sink_fake.h"
#include "phone_client.h"
#include "service_context.h"
#include "wire.h"

using namespace bench;

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t rounds = options.get("rounds", options.quick ? 1 : 5);
  const size_t frames = options.get("frames", options.quick ? 5000 : 100000) & ~size_t(1);
  const size_t batch = 32;  // press+release pairs per send
#if defined(_WIN32)
  std::string diagnostics = "NUL";
#else
  std::string diagnostics = "/dev/null";
#endif
  for (const std::string& a : options.args)
    if (a.rfind("--diagnostics=", 0) == 0) diagnostics = a.substr(14);
  redirect_stdout(diagnostics.c_str());
  if (!benchnet::startup()) return 1;

  set_key_sink(&recording_key_sink());
  ServiceContext* service = start_service();
  ReferenceReceiver reference;
  if (!reference.start_tcp()) return 1;
  benchnet::Sock to_server = connect_phone(service);
  benchnet::Sock to_ref = benchnet::tcp_connect(reference.port());
  if (to_server == benchnet::kNoSocket || to_ref == benchnet::kNoSocket) {
    std::fprintf(stderr, "keyboard_bench: cannot connect on loopback\n");
    return 1;
  }

  // 'A' pressed, then released: one unit of the stream is both frames.
  std::vector<uint8_t> pair = frame(phone::key_body(0x41, KEY_DOWN));
  const std::vector<uint8_t> release = frame(phone::key_body(0x41, KEY_UP));
  pair.insert(pair.end(), release.begin(), release.end());

  // Warm-up; it also grows the sink's record to its final size.
  stream_rate(to_server, pair, frames / 2, batch);
  stream_rate(to_ref, pair, frames / 2, batch);

  std::vector<double> ours, ref;
  double allocations_per_frame = NAN;
  size_t events_missing = 0;
  for (size_t r = 0; r < rounds; ++r) {
    clear_recorded_key_events();
    ref.push_back(2 * stream_rate(to_ref, pair, frames / 2, batch));
    uint64_t allocated = 0;
    ours.push_back(2 * stream_rate(to_server, pair, frames / 2, batch, &allocated));
    if (r == 0) allocations_per_frame = double(allocated) / frames;
    const size_t events = recorded_key_events().size();
    if (events != frames) events_missing += frames > events ? frames - events : events - frames;
  }
  if (events_missing != 0 || median(ours) <= 0) {
    std::fprintf(stderr, "keyboard_bench: %zu key events missing or extra\n", events_missing);
    return 1;
  }
  note("keyboard: " + std::to_string(rounds) + " rounds of " + std::to_string(frames) +
       " KeyMessages (flags 1 and 2 in turn) over TCP, " + std::to_string(2 * batch) +
       " frames per send; the handler's diagnostic lines go to " + diagnostics + "; medians over rounds");
  row("keyboard TCP", "frames/s streamed", median(ours), median(ref), "/s", "", true);
  row("keyboard TCP", "heap allocations/frame", allocations_per_frame, NAN, "", "0",
      allocations_per_frame < 0.001);
  benchnet::close(to_server);
  benchnet::close(to_ref);
  std::fflush(nullptr);
  std::_Exit(0);
}
