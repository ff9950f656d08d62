#include "net_test_support.h"

#include "link_state.h"
#include "log_printf.h"
#include "loopback_peer.h"
#include "service.h"
#include "wire.h"

namespace nettest {

namespace {
void record_line(const char* text) {
  std::lock_guard<std::mutex> g(recorder().lock);
  recorder().lines.emplace_back(text);
}
void record_state(int code, const char* text) {
  std::lock_guard<std::mutex> g(recorder().lock);
  recorder().states.emplace_back(code, text ? text : "(null)");
}
}  // namespace

Recorder& recorder() {
  static Recorder* r = [] {
    auto* rec = new Recorder;
    set_log_sink(record_line);
    set_link_state_sink(record_state);
    return rec;
  }();
  return *r;
}

bool wait_until(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

ServiceContext* start_test_service(int headerMs, int bodyMs, uint16_t discoveryPort) {
  recorder();
  auto* context = new ServiceContext;
  // Reachable to the end, also after static destructors (when the leak
  // check runs): a context whose threads have all ended is still held here.
  static auto* keep = new std::vector<ServiceContext*>;
  keep->push_back(context);
  context->limits.headerTimeoutMs = headerMs;
  context->limits.bodyTimeoutMs = bodyMs;
  context->limits.discoveryFirstPort = discoveryPort ? discoveryPort : loopback::free_udp_port();
  context->limits.discoveryPortCount = 1;
  start_network_service(*context);
  return context;
}

void stop_and_settle(ServiceContext* service) {
  stop_network_service(*service);
  wait_until([service] { return service->connection.peerSocket.load() == -1; });
  size_t seen = size_t(-1);
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t now = recorder().log().size() + recorder().link().size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& body, uint32_t sequence, uint32_t magic,
                           int64_t length) {
  std::vector<uint8_t> f(PACKET_HEADER_SIZE);
  header_to_wire(PacketHeader{magic, length < 0 ? uint32_t(body.size()) : uint32_t(length), sequence},
                 f.data());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

}  // namespace nettest
