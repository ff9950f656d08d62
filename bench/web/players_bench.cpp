// Two players on the web endpoint: player 1's round trip (the page's own
// "ping N", answered "pong N T") while player 2 is idle, types, and leaves.
// Every page is served by the endpoint's one thread, so what player 2's
// messages cost there is time player 1's messages wait; the idle figures are
// the reference of the same run.
//
// Player 1 pings one at a time, each after a random pause of up to 10 ms.
//
//   - idle: player 2 connected, sending nothing.
//   - types N keys at once: player 2 sends N key taps (binary KeyMessage
//     frames, flags KEY_DOWN|KEY_UP, one WebSocket message each, as the
//     page's keyboard sends each typed character) in one go, as a pasted or
//     quickly typed word; player 1 pings until every tap reached the key sink.
//   - types R keys/s: the same taps at a typing pace, for a few seconds.
//   - leaves: player 2 closes its connection (its pad is let go, then
//     removed), player 1 pings at once and on until the pad is gone; then
//     player 2 joins again, and so on.
//
// Everything real but the devices: the endpoint, dispatcher and handlers,
// the library core with a fake HID backend whose pads 2..4 are devices (so
// that removing one costs what the library makes it cost with a uinput
// pad), and the recording key sink (nothing is typed into the desktop).
//
//   players_bench [--pings=500] [--bursts=5] [--taps=60] [--typing-ms=3000]
//                 [--rate=10] [--leaves=20] [--quick]
//
// Writes "qzvlog.log" (the library's log) into the current directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_web_endpoint.h"
#include "fake_hid_backend.h"
#include "key_sink.h"
#include "key_sink_fake.h"
#include "library_binding.h"
#include "library_binding_testing.h"
#include "page_socket.h"
#include "phone_client.h"
#include "vexlo_api.h"
#include "web_endpoint.h"
#include "wire.h"

namespace {

using namespace bench;

// One page: its connection, and pings with their pongs.
class Player {
 public:
  // Opens the page and reads what it is told as it joins: its number, 0
  // when it was not let in.
  int join(uint16_t port, const std::string& token, const char* name) {
    if (socket_.open(port, "/ws?t=" + token + "&name=" + name) != 101) return 0;
    int player = 0;
    bool pad = false;
    while (player == 0 || !pad) {
      bool text = false;
      const long n = socket_.read_message(buffer_, sizeof buffer_, &text);
      if (n < 0) return 0;
      if (!text) continue;
      const std::string news(reinterpret_cast<const char*>(buffer_), size_t(n));
      if (news.rfind("player ", 0) == 0) player = std::atoi(news.c_str() + 7);
      if (news.rfind("pad ", 0) == 0) pad = true;
    }
    return player;
  }

  // One ping and its pong: milliseconds from the send to the pong's
  // arrival, or -1 when the pong did not come.
  double ping() {
    const std::string n = std::to_string(++count_);
    const std::vector<uint8_t> message = PageSocket::text_message("ping " + n);
    const std::string pong = "pong " + n + " ";
    const auto start = Clock::now();
    if (!socket_.send(message)) return -1;
    for (;;) {
      bool text = false;
      const long got = socket_.read_message(buffer_, sizeof buffer_, &text);
      if (got < 0) return -1;
      if (text && size_t(got) > pong.size() && std::memcmp(buffer_, pong.data(), pong.size()) == 0)
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }

  bool send(const std::vector<uint8_t>& bytes) { return socket_.send(bytes); }
  void leave() { socket_.close(); }

 private:
  PageSocket socket_;
  uint32_t count_ = 0;
  uint8_t buffer_[4096];
};

// Key events the sink has taken: a tap is a press and a release.
size_t key_events() { return recorded_key_events().size(); }

// Player 1 pings at random moments, a pause of 0..kMaxPauseUs after each
// pong, so that its pings fall anywhere in player 2's work: back to back,
// the many pings between two of player 2's taps would outnumber the one
// each tap holds up, and the figures would hide the wait.
constexpr int kMaxPauseUs = 10000;

class Pacer {
 public:
  void pause() { std::this_thread::sleep_for(std::chrono::microseconds(pause_(random_))); }

 private:
  std::mt19937 random_{20240613};
  std::uniform_int_distribution<int> pause_{0, kMaxPauseUs};
};

// Player 1 pings, paced, until `done` holds after a pong (the first ping goes
// at once); its round trips, or empty when a pong did not come or `done` did
// not hold within `limit`.
template <typename Done>
std::vector<double> ping_until(Player& player, Pacer& pacer, Done done,
                               std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::vector<double> rtt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const double ms = player.ping();
    if (ms < 0 || Clock::now() > deadline) return {};
    rtt.push_back(ms);
    if (done()) return rtt;
    pacer.pause();
  }
}

std::string ms_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : v >= 1 ? "%.2f" : "%.3g", v);
  return text;
}

// "p50 / p99 / max ms" of a scenario's round trips.
std::string spread(const std::vector<double>& rtt) {
  return ms_text(percentile(rtt, 50)) + " / " + ms_text(percentile(rtt, 99)) + " / " + ms_text(percentile(rtt, 100)) +
         " ms";
}

// One row: the scenario's spread against the idle one, the ratio of the p50s.
void players_row(const std::string& scenario, const std::vector<double>& rtt, const std::vector<double>& idle) {
  std::string reference = "-", ratio = "-";
  if (&rtt != &idle) {
    reference = spread(idle) + " (idle)";
    char text[32];
    const double r = percentile(rtt, 50) / percentile(idle, 50);
    std::snprintf(text, sizeof text, r >= 100 ? "%.0fx" : "%.1fx", r);
    ratio = text;
  }
  std::fprintf(out(), "ROW|web two players|player 1 ping round trip p50 / p99 / max, player 2 %s|%s|%s|%s|-|-\n",
               scenario.c_str(), spread(rtt).c_str(), reference.c_str(), ratio.c_str());
  std::fflush(out());
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t pings = options.get("pings", options.quick ? 200 : 500);
  const size_t bursts = options.get("bursts", options.quick ? 2 : 5);
  const size_t taps = options.get("taps", 60);
  const size_t typing_ms = options.get("typing-ms", options.quick ? 1000 : 3000);
  const size_t rate = options.get("rate", 10);
  const size_t leaves = options.get("leaves", options.quick ? 5 : 20);
  if (!benchnet::startup() || rate == 0 || taps == 0) return 1;
  // The key handler prints a line per message; the results stay on the
  // standard output the program was started with.
  redirect_stdout("/dev/null");
  set_key_sink(&recording_key_sink());

  vexlo::FakeHidInterface pad1;
  pad1.path = "bench-pad";
  auto hid = std::make_shared<vexlo::FakeHidBackend>(std::vector<vexlo::FakeHidInterface>{pad1});
  // Further players' pads are devices, so that the library does with them
  // what it does with uinput pads: a pause, then the removal.
  hid->OfferExtraPads("bench-pad");
  vexlo::InstallHidBackend(hid);
  bind_library_for_testing(Vexon_Start, Vexon_Exit, nullptr, Vexon_PostMulitBtnMSG);
  LibraryBinding additions{};
  additions.set_pad_kind = Vexon_SetPadKind;
  additions.pad_kind = Vexon_PadKind;
  additions.open_pad = Vexon_OpenPad;
  additions.close_pad = Vexon_ClosePad;
  additions.post_pad = Vexon_PostPadMSG;
  bind_pad_additions_for_testing(additions);
  {
    BindingCall call;
    if (auto start = call.start()) start();
  }
  start_service();  // the real handlers; log lines, the endpoint's too, are dropped

  BenchWebEndpoint web;
  if (!start_bench_web_endpoint("players_bench", &web)) return 1;
  const uint16_t port = web.port;

  Player one;
  auto two = std::make_unique<Player>();
  if (one.join(port, web.token, "one") != 1 || two->join(port, web.token, "two") != 2) {
    std::fprintf(stderr, "players_bench: two pages could not join as players 1 and 2\n");
    return 1;
  }

  // A tap of A, as one WebSocket message; a burst is many in one send.
  const std::vector<uint8_t> tap = PageSocket::binary_message(frame(phone::key_body(0x41, KEY_DOWN | KEY_UP)));
  std::vector<uint8_t> burst;
  for (size_t i = 0; i < taps; ++i) burst.insert(burst.end(), tap.begin(), tap.end());

  // Warm-up: both pages' paths, the key path once.
  Pacer pacer;
  clear_recorded_key_events();
  if (!two->send(tap) || ping_until(one, pacer, [] { return key_events() >= 2; }).empty()) {
    std::fprintf(stderr, "players_bench: the warm-up's tap or pongs did not come\n");
    return 1;
  }

  // ---- player 2 idle.
  const std::vector<double> idle = ping_until(one, pacer, [&, n = size_t(0)]() mutable { return ++n >= pings; },
                                              std::chrono::seconds(20 + pings * kMaxPauseUs / 1000000));
  if (idle.empty()) {
    std::fprintf(stderr, "players_bench: a pong did not come\n");
    return 1;
  }

  // ---- player 2 types a burst.
  std::vector<double> bursting;
  for (size_t b = 0; b < bursts; ++b) {
    clear_recorded_key_events();
    if (!two->send(burst)) return 1;
    const std::vector<double> rtt = ping_until(one, pacer, [&] { return key_events() >= 2 * taps; });
    if (rtt.empty()) {
      std::fprintf(stderr, "players_bench: a burst's taps or pongs did not all come\n");
      return 1;
    }
    bursting.insert(bursting.end(), rtt.begin(), rtt.end());
  }

  // ---- player 2 types at a steady pace, on a thread of its own.
  std::vector<double> typing;
  {
    clear_recorded_key_events();
    const size_t count = std::max<size_t>(1, typing_ms * rate / 1000);
    std::atomic<bool> sent{false}, failed{false};
    std::thread typist([&] {
      const auto start = Clock::now();
      for (size_t i = 0; i < count && !failed; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
        if (!two->send(tap)) failed = true;
      }
      sent = true;
    });
    typing = ping_until(
        one, pacer, [&] { return failed || (sent && key_events() >= 2 * count); },
        std::chrono::seconds(20 + typing_ms / 1000));
    typist.join();
    if (typing.empty() || failed) {
      std::fprintf(stderr, "players_bench: the typed taps or pongs did not all come\n");
      return 1;
    }
  }

  // ---- player 2 leaves, and joins again.
  std::vector<double> leaving;
  size_t per_leave_max = 0;
  for (size_t l = 0; l < leaves; ++l) {
    if (l > 0) {
      two = std::make_unique<Player>();
      if (two->join(port, web.token, "two") < 2) {
        std::fprintf(stderr, "players_bench: player 2 could not join again\n");
        return 1;
      }
    }
    const size_t open_before = hid->OpenHandleCount();
    two->leave();
    const std::vector<double> rtt = ping_until(one, pacer, [&] { return hid->OpenHandleCount() < open_before; });
    if (rtt.empty()) {
      std::fprintf(stderr, "players_bench: player 2's pad was not removed, or a pong did not come\n");
      return 1;
    }
    per_leave_max = std::max(per_leave_max, rtt.size());
    leaving.insert(leaving.end(), rtt.begin(), rtt.end());
  }

  note("web two players: player 1's \"ping N\" to its \"pong N T\", one at a time over 127.0.0.1, each after a "
       "random pause of 0-" + std::to_string(kMaxPauseUs / 1000) + " ms, while player 2 "
       "idles (" + std::to_string(idle.size()) + " pings), sends " + std::to_string(bursts) + " bursts of " +
       std::to_string(taps) + " key taps (" + std::to_string(bursting.size()) + " pings until each burst's taps " +
       "reached the key sink), types " + std::to_string(rate) + " taps/s for " + std::to_string(typing_ms) +
       " ms (" + std::to_string(typing.size()) + " pings), and leaves " + std::to_string(leaves) +
       " times, joining again in between (" + std::to_string(leaving.size()) +
       " pings from each leave until its pad was removed, at most " + std::to_string(per_leave_max) + " a leave)");
  players_row("idle", idle, idle);
  players_row("types " + std::to_string(taps) + " keys at once", bursting, idle);
  players_row("types " + std::to_string(rate) + " keys/s", typing, idle);
  players_row("leaves (its pad removed)", leaving, idle);

  one.leave();
  two.reset();
  std::fflush(nullptr);
  // The service's and the endpoint's threads are never joined (as in the
  // program's own exit path for the service); leave at once.
  std::_Exit(0);
}
