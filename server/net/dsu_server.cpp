#include "dsu_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "access_policy.h"
#include "log_printf.h"
#include "socket_util.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
// Requests are 20..28 bytes; room for a client that sends more than it says
// (the protocol cuts it), and a longer datagram is refused whole.
constexpr int kReceiveBufferSize = 512;

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Random per start; the clock is mixed in so that ids differ even where
// random_device is a fixed sequence.
uint32_t new_server_id() {
  std::random_device random;
  const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return random() ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
}

}  // namespace

bool dsu_admits_by_policy(const char* address, void* context) {
  return static_cast<AccessPolicy*>(context)->admits(AccessDoor::dsu, address);
}

DsuServer::DsuServer(DsuServerOptions options) : options_(std::move(options)), serverId_(new_server_id()) {}

DsuServer::~DsuServer() { stop(); }

int64_t DsuServer::now() const { return options_.nowMs ? options_.nowMs() : steady_ms(); }

bool DsuServer::start() {
  std::lock_guard<std::mutex> once(lifecycle_);
  if (thread_.joinable()) return true;
  const int fd = socket_udp_bind_sole(options_.address.c_str(), options_.port);
  if (fd == -1) {
    LogPrintf("DSU 服务器未能启动: 无法在 %s:%u 接收(%s), 模拟器收不到手柄和体感\n", options_.address.c_str(),
              unsigned(options_.port), socket_error_text(socket_last_error()));
    return false;
  }
  uint16_t bound = options_.port;
  socket_address(fd, &bound);
  port_.store(bound);
  stopping_.store(false);
  {
    std::lock_guard<std::mutex> g(lock_);
    fd_ = fd;
  }
  thread_ = std::thread([this, fd] { receive_loop(fd); });
  LogPrintf("DSU 服务器已启动: %s:%u\n", options_.address.c_str(), unsigned(bound));
  return true;
}

void DsuServer::stop() {
  std::lock_guard<std::mutex> once(lifecycle_);
  if (!thread_.joinable()) return;
  int fd;
  {
    std::lock_guard<std::mutex> g(lock_);
    fd = fd_;
    // Publishers see this under the lock and send no more on the socket.
    stopping_.store(true);
  }
  socket_wake(fd);
  thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  socket_release_woken(fd);
  fd_ = -1;
  clients_.clear();
}

void DsuServer::publish(int slot, const DsuPadReport& report) {
  if (slot < 0 || slot >= DSU_SLOTS) return;
  std::lock_guard<std::mutex> g(lock_);
  latest_[slot] = report;
  if (fd_ == -1 || stopping_.load()) return;
  const int64_t t = now();
  drop_lapsed(t);
  for (Client& client : clients_)
    if (subscribed(client, slot, t)) send_data(client, slot);
}

void DsuServer::receive_loop(int fd) {
  uint8_t packet[kReceiveBufferSize];
  while (!stopping_.load()) {
    char address[24] = {};
    uint16_t port = 0;
    const int n = socket_receive_from(fd, packet, sizeof packet, &port, address);
    if (stopping_.load()) break;
    // A failed receive without a sender (a Winsock report about an earlier
    // send) leaves nothing to answer.
    if (address[0] == '\0') continue;
    // The policy first: a refused sender learns nothing and makes no line.
    if (options_.admits && !options_.admits(address, options_.admitContext)) continue;
    if (n < 0) {
      note_bad_request(address, "数据包过长");
      continue;
    }
    handle(packet, n, address, port);
  }
}

void DsuServer::handle(const uint8_t* packet, int length, const char* address, uint16_t port) {
  DsuRequest request;
  const DsuRequestError error = parse_dsu_request(packet, static_cast<size_t>(length), &request);
  if (error != DsuRequestError::none) {
    note_bad_request(address, dsu_request_error_text(error));
    return;
  }
  bool full = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t t = now();
    drop_lapsed(t);
    Client* client = client_for(address, port, t);
    if (client) {
      client->lastRequestMs = t;
      answer(*client, request, t);
    } else {
      full = true;
    }
  }
  // Logged outside the lock: a line may wait for the front end.
  if (full) note_bad_request(address, "客户端已满");
}

DsuServer::Client* DsuServer::client_for(const char* address, uint16_t port, int64_t t) {
  for (Client& client : clients_)
    if (client.port == port && std::strcmp(client.address, address) == 0) return &client;
  if (clients_.size() >= options_.maxClients) return nullptr;
  Client client;
  std::strncpy(client.address, address, sizeof client.address - 1);
  client.port = port;
  client.lastRequestMs = t;
  std::fill(std::begin(client.subscribedAtMs), std::end(client.subscribedAtMs), kNever);
  clients_.push_back(client);
  return &clients_.back();
}

void DsuServer::drop_lapsed(int64_t t) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [&](const Client& client) {
                                  return t - client.lastRequestMs >= options_.subscriptionLapseMs;
                                }),
                 clients_.end());
}

bool DsuServer::subscribed(const Client& client, int slot, int64_t t) const {
  const int64_t at = client.subscribedAtMs[slot];
  return at != kNever && t - at < options_.subscriptionLapseMs;
}

void DsuServer::answer(Client& client, const DsuRequest& request, int64_t t) {
  switch (request.kind) {
    case DsuRequestKind::version: {
      uint8_t out[DSU_VERSION_ANSWER_SIZE];
      build_dsu_version_answer(serverId_, out);
      send(client, out, sizeof out);
      break;
    }
    case DsuRequestKind::info:
      for (int i = 0; i < request.slotCount; ++i) {
        uint8_t out[DSU_INFO_ANSWER_SIZE];
        build_dsu_info_answer(serverId_, request.slots[i], latest_[request.slots[i]].connected, out);
        send(client, out, sizeof out);
      }
      break;
    case DsuRequestKind::data: {
      bool wanted[DSU_SLOTS] = {};
      const bool bySlot = (request.flags & 1) != 0;
      const bool byMac = (request.flags & 2) != 0;
      if (!bySlot && !byMac) std::fill(std::begin(wanted), std::end(wanted), true);
      if (bySlot && request.slot < DSU_SLOTS) wanted[request.slot] = true;
      const int macSlot = byMac ? dsu_slot_of_mac(request.mac) : -1;
      if (macSlot >= 0) wanted[macSlot] = true;
      for (int slot = 0; slot < DSU_SLOTS; ++slot) {
        if (!wanted[slot]) continue;
        client.subscribedAtMs[slot] = t;
        // The state at once, so that a client sees the pad before it next
        // changes; a slot without a player sends nothing.
        if (latest_[slot].connected) send_data(client, slot);
      }
      break;
    }
    case DsuRequestKind::unanswered:
      break;
  }
}

void DsuServer::send_data(Client& client, int slot) {
  uint8_t out[DSU_DATA_PACKET_SIZE];
  build_dsu_data_packet(serverId_, slot, latest_[slot], ++client.packetNumber[slot], out);
  send(client, out, sizeof out);
}

void DsuServer::send(const Client& client, const uint8_t* packet, size_t size) {
  // A lost datagram is what UDP allows; the client asks again.
  socket_send_datagram(fd_, packet, static_cast<int>(size), client.address, client.port);
}

void DsuServer::note_bad_request(const char* address, const char* why) {
  const int64_t t = now();
  if (badLogged_ && t - badLoggedAtMs_ < options_.badPacketLogGapMs) {
    ++badUnlogged_;
    return;
  }
  if (badUnlogged_ > 0)
    LogPrintf("DSU: 已忽略来自%s的请求(%s); 此前还有%d个未记录\n", address, why, badUnlogged_);
  else
    LogPrintf("DSU: 已忽略来自%s的请求(%s)\n", address, why);
  badLogged_ = true;
  badLoggedAtMs_ = t;
  badUnlogged_ = 0;
}
