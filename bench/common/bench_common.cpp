/*
 * Drives frames at a sink and turns its time stamps into latencies and rates, which leave as
 * pipe-separated lines on the output the program started with. Senders run on the calling thread;
 * ReferenceReceiver stamps frames on a thread of its own and publishes them through an atomic
 * count, so a driver waits on that count and reads the stamps afterwards. The sink drivers take
 * the count at entry as their base, so one sink can serve several runs in a row. stream_rate has
 * no sink and relies on an echoed picture request instead.
 */
#include "bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include "datagram_channel.h"
#include "input_handlers.h"
#include "log_printf.h"
#include "phone_client.h"
#include "picture_transfer.h"
#include "service.h"
#include "wire.h"

namespace bench {

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Nearest rank, not an average: four values give rank 2, the lower of the middle two.
double median(std::vector<double> values) { return percentile(std::move(values), 50); }

double percentile(std::vector<double> values, double percent) {
  // NaN marks a missing figure; number() prints it as nothing.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // Ten values at 99 percent give ceil(9.9) = 10, the largest. At 0 percent the rank would be 0,
  // so the clamp below lifts it to 1 before the index is taken.
  size_t rank = static_cast<size_t>(std::ceil(percent / 100.0 * values.size()));
  rank = std::max<size_t>(1, std::min(rank, values.size()));
  return values[rank - 1];
}

// ---- Output -----------------------------------------------------------------------

namespace {
FILE* g_out = nullptr;
}

// Results keep the original output through a duplicate descriptor, while stdout itself is reopened
// on the sink. The flush comes first so text already buffered still reaches the original output.
void redirect_stdout(const char* sink) {
  std::fflush(stdout);
#if defined(_WIN32)
  int saved = _dup(_fileno(stdout));
  g_out = _fdopen(saved, "w");
  if (!std::freopen(sink, "w", stdout)) std::freopen("NUL", "w", stdout);
#else
  int saved = dup(fileno(stdout));
  g_out = fdopen(saved, "w");
  // A failed freopen has already closed stdout, so the null device takes its place and later
  // prints still have a stream.
  if (!std::freopen(sink, "w", stdout)) std::freopen("/dev/null", "w", stdout);
#endif
}

FILE* out() { return g_out ? g_out : stdout; }

namespace {
// Fewer decimals as the value grows: 1234.6 gives 1235, 12.34 gives 12.3 and 1.234 gives 1.23.
std::string number(double v) {
  if (std::isnan(v)) return "";
  char text[64];
  if (std::fabs(v) >= 1000) std::snprintf(text, sizeof text, "%.0f", v);
  else if (std::fabs(v) >= 10) std::snprintf(text, sizeof text, "%.1f", v);
  else std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}
}  // namespace

void row(const std::string& path, const std::string& metric, double ours, double reference, const char* unit,
         const std::string& target, bool ok) {
  std::string ratio;
  // Left out when either side is NaN or the reference is 0, which would divide by zero. Ours 50
  // against 20 gives 2.50x.
  if (!std::isnan(reference) && reference != 0 && !std::isnan(ours)) ratio = number(ours / reference) + "x";
  std::string u = unit && *unit ? std::string(" ") + unit : std::string();
  std::string ref = std::isnan(reference) ? std::string("-") : number(reference) + u;
  // Without a target the last column is a dash and ok is ignored.
  std::fprintf(out(), "ROW|%s|%s|%s|%s|%s|%s|%s\n", path.c_str(), metric.c_str(), (number(ours) + u).c_str(),
               ref.c_str(), ratio.empty() ? "-" : ratio.c_str(), target.empty() ? "-" : target.c_str(),
               target.empty() ? "-" : (ok ? "yes" : "NO"));
  std::fflush(out());
}

void note(const std::string& text) {
  std::fprintf(out(), "NOTE|%s\n", text.c_str());
  std::fflush(out());
}

std::string machine_description() {
  std::ostringstream s;
  s << "nproc " << std::thread::hardware_concurrency();
#if defined(_WIN32)
  s << ", Windows API (Wine when run by scripts/bench)";
#else
  std::ifstream cpu("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpu, line)) {
    if (line.rfind("model name", 0) == 0) {
      s << ", " << line.substr(line.find(':') + 2);
      // The entry repeats for each logical processor, so the first is enough.
      break;
    }
  }
  utsname u{};
  if (uname(&u) == 0) s << ", kernel " << u.release;
#endif
  return s.str();
}

// ---- Frames ---------------------------------------------------------------------------

std::vector<uint8_t> write_picture_file(const char* name, size_t size, const char* program) {
  std::vector<uint8_t> picture(size);
  // A xorshift generator with a fixed seed, so every run writes the same bytes. The state must not
  // start at zero, because shifts and xors would keep it there.
  uint32_t x = 2463534242u;
  for (uint8_t& b : picture) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  FILE* f = std::fopen(name, "wb");
  const bool written = f && std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
  // Buffered bytes may fail to reach the disk only at the close, so a failed close counts as a
  // failed write.
  if (f && std::fclose(f) != 0) f = nullptr;
  if (!written || !f) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, name);
    return {};
  }
  return picture;
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& wire_body, uint32_t sequence) {
  return phone::message_frame(wire_body, sequence);
}

// Overwrites four bytes at offset 8 in big-endian order, so the frame must hold at least 12 bytes.
// Patching in place avoids building a new frame for each datagram.
void set_sequence(std::vector<uint8_t>& f, uint32_t sequence) { store_be32(f.data() + 8, sequence); }

// ---- Reference receiver ----------------------------------------------------------------

ReferenceReceiver::ReferenceReceiver(size_t capacity) : stamps_(capacity) {}

// The sockets close before the join because the thread may be blocked in accept or receive and
// would otherwise never return.
ReferenceReceiver::~ReferenceReceiver() {
  benchnet::close(socket_);
  benchnet::close(listener_);
  if (thread_.joinable()) thread_.join();
}

bool ReferenceReceiver::start_tcp() {
  listener_ = benchnet::tcp_listen(&port_);
  if (listener_ == benchnet::kNoSocket) return false;
  // The socket already listens here, so a client may connect before the thread reaches accept; the
  // connection waits in the backlog.
  thread_ = std::thread([this] { serve_tcp(); });
  return true;
}

bool ReferenceReceiver::start_udp() {
  port_ = 0;
  socket_ = benchnet::udp_bind(&port_);
  if (socket_ == benchnet::kNoSocket) return false;
  thread_ = std::thread([this] { serve_udp(); });
  return true;
}

void ReferenceReceiver::serve_tcp() {
  socket_ = benchnet::tcp_accept(listener_);
  if (socket_ == benchnet::kNoSocket) return;
  uint8_t header[PACKET_HEADER_SIZE];
  uint8_t reply[REPLY_FRAME_SIZE] = {};
  uint8_t body[MAX_BODY_LENGTH];
  for (size_t i = 0;; ++i) {
    if (!benchnet::receive_exact(socket_, header, sizeof header)) return;
    uint32_t length = load_be32(header + 4);
    // The body buffer holds MAX_BODY_LENGTH bytes; a longer claim ends the serving instead of
    // overrunning it.
    if (length > MAX_BODY_LENGTH) return;
    if (length > 0 && !benchnet::receive_exact(socket_, body, static_cast<int>(length))) return;
    // The stamp is written before the count is released. finished() acquires the count, so a
    // reader that sees i + 1 also sees stamp i.
    stamps_[i % stamps_.size()] = Clock::now();
    count_.store(i + 1, std::memory_order_release);
    // The length check keeps the type read within the bytes just received. The request has already
    // been counted as a frame of its own.
    if (length >= 2 && load_be16(body) == MSG_TYPE_PICTURE) {
      std::memcpy(reply, header, 4);
      store_be32(reply + 4, MAX_BODY_LENGTH);
      std::memcpy(reply + PACKET_HEADER_SIZE, body, length);
      if (!benchnet::send_all(socket_, reply, sizeof reply)) return;
    }
  }
}

void ReferenceReceiver::serve_udp() {
  uint8_t datagram[DATAGRAM_BUFFER_SIZE];
  for (size_t i = 0;;) {
    int n = benchnet::udp_receive(socket_, datagram, sizeof datagram);
    if (n < 0) return;
    // Short or foreign datagrams are skipped before the stamp, so they neither raise the count nor
    // shift the frame numbers.
    if (n < static_cast<int>(PACKET_HEADER_SIZE) || load_be32(datagram) != PACKET_MAGIC) continue;
    stamps_[i % stamps_.size()] = Clock::now();
    count_.store(++i, std::memory_order_release);
  }
}

// The stamps form a ring: with capacity 4, first 3 and n 2 read slots 3 and 0. Frames older than
// one capacity are overwritten, so a run must fit in it.
std::vector<Clock::time_point> ReferenceReceiver::stamps(size_t first, size_t n) {
  std::vector<Clock::time_point> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = stamps_[(first + i) % stamps_.size()];
  return v;
}

// ---- Drivers ------------------------------------------------------------------------------

namespace {
// Between two looks at a sink: a sink behind a lock (the fake device's)
// must not be kept busy by the waiting client.
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  for (int i = 0; i < 256; ++i) __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
}  // namespace

bool wait_finished(Sink& sink, size_t n, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (unsigned spins = 0; sink.finished() < n; ++spins) {
    // The clock is read only on every 256th look, which keeps the wait cheap; the limit can
    // therefore be overrun by the pauses in between.
    if ((spins & 255) == 255) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    } else {
      pause_briefly();
    }
  }
  return true;
}

std::vector<double> closed_loop_latency(Sender& sender, Sink& sink, size_t count) {
  // The sink keeps counting across runs, so frame i of this run is base + i in the sink.
  const size_t base = sink.finished();
  std::vector<Clock::time_point> sent(count);
  for (size_t i = 0; i < count; ++i) {
    sent[i] = Clock::now();
    if (!sender.send(i) || !wait_finished(sink, base + i + 1)) return {};
  }
  std::vector<Clock::time_point> done = sink.stamps(base, count);
  std::vector<double> latency(count);
  for (size_t i = 0; i < count; ++i) latency[i] = micros(done[i] - sent[i]);
  return latency;
}

double windowed_rate(Sender& sender, Sink& sink, size_t count, size_t window) {
  const size_t base = sink.finished();
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    // With a window of 4, frame 4 waits for base + 1 finished, leaving three in flight before it
    // is sent. A lost frame keeps the count short, so the wait times out and the rate is 0.
    if (i >= window && !wait_finished(sink, base + i - window + 1, std::chrono::milliseconds(1000))) return 0;
    if (!sender.send(i)) return 0;
  }
  if (!wait_finished(sink, base + count, std::chrono::milliseconds(1000))) return 0;
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The batch must be at least 1, or the loop would send nothing and never end. Ten frames in
// batches of 4 go out as 4, 4 and 2, the last from the front of the same burst.
double stream_rate(benchnet::Sock s, const std::vector<uint8_t>& one_frame, size_t count, size_t batch,
                   uint64_t* allocations) {
  std::vector<uint8_t> burst;
  for (size_t i = 0; i < batch; ++i) burst.insert(burst.end(), one_frame.begin(), one_frame.end());
  const std::vector<uint8_t> marker = frame(phone::picture_request_body(3, 0));
  uint8_t reply[REPLY_FRAME_SIZE];
  // Read after the burst and marker are built, so their allocations stay out. The counter covers
  // the whole process, including the threads that serve the frames.
  const uint64_t allocated = allocation_count();
  const auto start = Clock::now();
  size_t left = count;
  while (left > 0) {
    size_t n = std::min(left, batch);
    if (!benchnet::send_all(s, burst.data(), n * one_frame.size())) return 0;
    left -= n;
  }
  // TCP keeps order, so the echo of this request shows that the frames before it were read.
  // Without it the clock would stop while frames still sat in socket buffers.
  if (!benchnet::send_all(s, marker.data(), marker.size())) return 0;
  if (!benchnet::receive_exact(s, reply, sizeof reply)) return 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (allocations) *allocations = allocation_count() - allocated;
  return count / seconds;
}

// ---- Service ------------------------------------------------------------------------------

namespace {
void drop_line(const char*) {}
}

ServiceContext* start_service() {
  // The log sink and the handlers are in place before the service starts its work.
  set_log_sink(drop_line);
  install_input_handlers();
  install_picture_handler();
  auto* service = new ServiceContext;
  // Far from the product's 6400..6404, different per process.
#if defined(_WIN32)
  unsigned pid = static_cast<unsigned>(GetCurrentProcessId());
#else
  unsigned pid = static_cast<unsigned>(getpid());
#endif
  // The result lies in 40000..59999 and fits 16 bits: process id 61234 gives 41234.
  service->limits.discoveryFirstPort = static_cast<uint16_t>(40000 + pid % 20000);
  service->limits.discoveryPortCount = 1;
  start_network_service(*service);
  return service;
}

benchnet::Sock connect_phone(ServiceContext* service) {
  benchnet::Sock s = benchnet::tcp_connect(service->info.tcpPort);
  if (s == benchnet::kNoSocket) return s;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // A connect succeeds as soon as the system queues the connection, before the service has
  // accepted it. Polling until peerSocket leaves -1 keeps a benchmark from sending too early.
  while (service->connection.peerSocket.load() == -1) {
    if (Clock::now() > deadline) {
      benchnet::close(s);
      return benchnet::kNoSocket;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s;
}

// ---- Options ---------------------------------------------------------------------------

Options::Options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (args.back() == "--quick") quick = true;
  }
}

// The first match wins: --count=500 gives 500 for count. A value that is no number gives 0, not
// the fallback.
size_t Options::get(const char* name, size_t fallback) const {
  const std::string prefix = std::string("--") + name + "=";
  for (const std::string& a : args)
    if (a.rfind(prefix, 0) == 0) return static_cast<size_t>(std::strtoull(a.c_str() + prefix.size(), nullptr, 10));
  return fallback;
}

}  // namespace bench
