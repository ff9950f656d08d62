// The discovery responder: answers a phone's broadcast query on the first
// free port of 6400..6404 with the server's ServiceInfo.
#pragma once

#include <cstdint>

#include "service_context.h"

// event: always 1 (a valid query arrived).
using DiscoveryCallback = void (*)(const ServiceInfo& query, int event, void* context);

constexpr int DISCOVERY_EVENT_QUERY = 1;

// Whether the sender at `address` may be served; asked before its datagram is
// looked at, so a refused sender makes no line either.
using DiscoveryAdmit = bool (*)(const char* address, void* context);

struct DiscoveryThreadArgs {
  DiscoveryCallback callback = nullptr;
  DiscoveryAdmit admits = nullptr;  // null: everyone
  void* context = nullptr;          // for both
  uint16_t firstPort = 6400;
  int portCount = 5;
  int waitMs = 100;
};

// Takes ownership of `args` (a heap record) and frees it when it ends.
int discovery_thread(DiscoveryThreadArgs* args);

int discovery_open_socket(uint16_t firstPort = 6400, int portCount = 5);

// Receives one datagram within `waitMs` and parses it when `admits` (if
// given) lets its sender in.
bool discovery_receive_query(int s, ServiceInfo* record, int waitMs = 100, DiscoveryAdmit admits = nullptr,
                             void* context = nullptr);

// Checks one received datagram and, when it is a valid query, fills the
// record with the sender's address text and source port in place of the
// phone's own values.
bool discovery_parse_query(const uint8_t* datagram, int length, const char* senderAddress,
                           uint16_t senderPort, ServiceInfo* record);

void discovery_answer(const ServiceInfo& query, int event, void* context);
// The service's access policy at the discovery door (`context`: the ServiceContext).
bool discovery_admits(const char* address, void* context);

// The 140-byte answer for a service: its info with the ports big-endian.
void discovery_build_answer(const ServiceInfo& info, uint8_t* packet);
