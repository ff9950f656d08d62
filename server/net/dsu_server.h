// The DSU server: one UDP socket and one thread that answers emulators'
// requests (the protocol's version, the slots' info, data subscriptions by
// slot, by MAC or for every slot), and a data packet to each subscriber of
// a slot whenever the slot's report is published, on the publisher's thread.
//
// A subscription lasts while its client keeps asking (clients ask about once
// a second); it lapses after `subscriptionLapseMs` without a request for the
// slot, and the client is forgotten after as long without any request. At
// most `maxClients` clients (address and port) are served; requests of
// further ones are ignored until one lapses. Requests that fail the checks
// (length, magic, version, CRC, message) are dropped with at most one log
// line per `badPacketLogGapMs`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsu_protocol.h"

// Whether the sender at `address` (dotted IPv4) may be served; asked before
// its datagram is looked at, so a refused sender makes no line either.
using DsuAdmit = bool (*)(const char* address, void* context);
// Monotonic milliseconds.
using DsuClock = int64_t (*)();

struct DsuServerOptions {
  std::string address = "127.0.0.1";  // dotted IPv4
  uint16_t port = DSU_DEFAULT_PORT;    // 0: any free port
  int subscriptionLapseMs = 5000;
  size_t maxClients = 16;
  int badPacketLogGapMs = 5000;
  DsuAdmit admits = nullptr;  // null: every sender
  void* admitContext = nullptr;
  DsuClock nowMs = nullptr;  // null: the steady clock
};

// The access policy at the DSU door (`context`: an AccessPolicy).
bool dsu_admits_by_policy(const char* address, void* context);

class DsuServer {
 public:
  explicit DsuServer(DsuServerOptions options = {});
  ~DsuServer();  // stops
  DsuServer(const DsuServer&) = delete;
  DsuServer& operator=(const DsuServer&) = delete;

  // Binds the address and starts the thread; one log line either way. False
  // when the address cannot be bound (taken, or not this PC's).
  bool start();
  // Closes the socket and joins the thread; later publishes send nothing.
  void stop();

  // The bound port (0 before a start).
  uint16_t port() const { return port_.load(); }
  // Random per server, in every answer's header.
  uint32_t server_id() const { return serverId_; }

  // `slot`'s report changed: kept for the answers to come and sent at once
  // to each of the slot's subscribers. Any thread.
  void publish(int slot, const DsuPadReport& report);

 private:
  struct Client {
    char address[24] = {};
    uint16_t port = 0;
    int64_t lastRequestMs = 0;
    int64_t subscribedAtMs[DSU_SLOTS];  // the last data request naming the slot
    uint32_t packetNumber[DSU_SLOTS] = {};
  };

  int64_t now() const;
  void receive_loop(int fd);
  void handle(const uint8_t* packet, int length, const char* address, uint16_t port);
  // Under lock_:
  Client* client_for(const char* address, uint16_t port, int64_t now);
  void drop_lapsed(int64_t now);
  bool subscribed(const Client& client, int slot, int64_t now) const;
  void answer(Client& client, const DsuRequest& request, int64_t now);
  void send_data(Client& client, int slot);
  void send(const Client& client, const uint8_t* packet, size_t size);
  // Receive thread only.
  void note_bad_request(const char* address, const char* why);

  const DsuServerOptions options_;
  const uint32_t serverId_;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  // Held for the whole of a start or a stop, so that the two never interleave.
  std::mutex lifecycle_;
  std::thread thread_;

  std::mutex lock_;
  int fd_ = -1;
  DsuPadReport latest_[DSU_SLOTS];
  std::vector<Client> clients_;

  // The bad-request line's rate limit (receive thread only).
  bool badLogged_ = false;
  int64_t badLoggedAtMs_ = 0;
  int badUnlogged_ = 0;
};
