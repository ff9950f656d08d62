// Pieces every path benchmark shares: the reference receiver, the frame
// drivers (closed-loop latency, flooded throughput), the in-process network
// service, medians and percentiles, the allocation counter and the result rows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_socket.h"

struct ServiceContext;

namespace bench {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d);
double median(std::vector<double> values);
// Nearest-rank percentile (0..100).
double percentile(std::vector<double> values, double percent);

// ---- Allocations --------------------------------------------------------------
// Every operator new (and, with glibc, every malloc/calloc/realloc) of the
// process, counted from start. A window's cost is the difference of two reads.
uint64_t allocation_count();

// ---- Output -----------------------------------------------------------------------
// The benchmark's own output: the standard output it was started with. Call
// redirect_stdout first where the code under test prints diagnostic lines,
// so they go to `sink` (e.g. /dev/null) instead of the results.
void redirect_stdout(const char* sink);
FILE* out();

// One line of the summary table, "ROW|path|metric|ours|reference|ratio|target|ok".
// `reference` and `ratio` may be empty (NaN leaves them out).
void row(const std::string& path, const std::string& metric, double ours, double reference, const char* unit,
         const std::string& target, bool ok);
// A free-form note in the summary (machine, set-up, caveats).
void note(const std::string& text);
std::string machine_description();

// ---- Frames ---------------------------------------------------------------------------
// A message frame (wire form) of a host-built body; sequence patched per datagram.
std::vector<uint8_t> frame(const std::vector<uint8_t>& wire_body, uint32_t sequence = 0);

// Writes `size` bytes that differ from chunk to chunk as the snapshot file
// `name` in the current folder and returns them; empty (after a message on
// stderr naming `program`) when the file cannot be written.
std::vector<uint8_t> write_picture_file(const char* name, size_t size, const char* program);
void set_sequence(std::vector<uint8_t>& frame, uint32_t sequence);

// ---- What a run observes ---------------------------------------------------------
// How many frames the receiving side has finished, and when it finished frame i.
struct Sink {
  virtual ~Sink() = default;
  virtual size_t finished() = 0;
  // Times of frames [first, first + n), read after the run.
  virtual std::vector<Clock::time_point> stamps(size_t first, size_t n) = 0;
};

// The transport's limit: reads a header, then its body, and stamps the frame;
// nothing else. A picture request (type 6) gets a 1056-byte echo, so a client
// can tell that everything before it was read.
class ReferenceReceiver : public Sink {
 public:
  explicit ReferenceReceiver(size_t capacity = 1u << 20);
  ~ReferenceReceiver() override;
  bool start_tcp();  // listens; the first connection is served
  bool start_udp();
  uint16_t port() const { return port_; }
  size_t finished() override { return count_.load(std::memory_order_acquire); }
  std::vector<Clock::time_point> stamps(size_t first, size_t n) override;

 private:
  void serve_tcp();
  void serve_udp();
  std::vector<Clock::time_point> stamps_;
  std::atomic<size_t> count_{0};
  benchnet::Sock listener_ = benchnet::kNoSocket;
  benchnet::Sock socket_ = benchnet::kNoSocket;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Closed loop: send one frame, wait until the sink has finished it, next.
// Returns per-frame latency (microseconds) from the send call to the sink's
// stamp; empty when the sink stopped taking frames.
struct Sender {
  virtual ~Sender() = default;
  virtual bool send(size_t i) = 0;  // frame number i of the run
};
std::vector<double> closed_loop_latency(Sender& sender, Sink& sink, size_t count);

// The same prepared frame for every call, on a connected TCP socket.
class TcpSender : public Sender {
 public:
  TcpSender(benchnet::Sock s, std::vector<uint8_t> f) : s_(s), frame_(std::move(f)) {}
  bool send(size_t) override { return benchnet::send_all(s_, frame_.data(), frame_.size()); }

 private:
  benchnet::Sock s_;
  std::vector<uint8_t> frame_;
};

// At most `window` frames in flight (datagrams are dropped, not queued, when
// the receiver falls behind). Frames per second; 0 when frames were lost.
double windowed_rate(Sender& sender, Sink& sink, size_t count, size_t window);

// TCP: the stream's own flow control paces the sender. `batch` frames go out
// per send call; a picture request with op 3 follows, and the run ends when
// its echo arrives. Frames per second; 0 on failure.
// `allocations`, when given, gets the heap allocations made while the frames
// were sent and served (the buffers are built before).
double stream_rate(benchnet::Sock s, const std::vector<uint8_t>& one_frame, size_t count, size_t batch,
                   uint64_t* allocations = nullptr);

// Waits until sink.finished() >= n; false after `limit`.
bool wait_finished(Sink& sink, size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// ---- The service under test --------------------------------------------------------
// The real network service with the real input handlers, on loopback, with a
// discovery port of its own; log lines are formatted and dropped (as by a
// window that shows nothing). Never stopped: its threads live until exit.
ServiceContext* start_service();
// Connects a phone to the service and waits until it is admitted.
benchnet::Sock connect_phone(ServiceContext* service);

// ---- Options ---------------------------------------------------------------------------
// --name=value arguments; `quick` (--quick) shrinks every count for a smoke run.
struct Options {
  Options(int argc, char** argv);
  size_t get(const char* name, size_t fallback) const;
  bool quick = false;
  std::vector<std::string> args;
};

}  // namespace bench
