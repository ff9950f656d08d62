#include "discovery.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "log_printf.h"
#include "socket_util.h"

int discovery_open_socket(uint16_t firstPort, int portCount) {
  int s = -1;
  for (int i = 0; i < portCount; ++i) {
    uint16_t port = static_cast<uint16_t>(firstPort + i);
    s = socket_udp_bind(0, port, false);
    if (s > 0) return s;
    if (socket_quiet_level <= 0) {
      std::printf("fail to create udp socket with port:%d\n", port);
      std::fflush(stdout);
    }
  }
  return s;
}

bool discovery_parse_query(const uint8_t* datagram, int length, const char* senderAddress,
                           uint16_t senderPort, ServiceInfo* record) {
  if (length != static_cast<int>(DISCOVERY_PACKET_SIZE)) return false;
  DiscoveryPacket packet;
  std::memcpy(&packet, datagram, sizeof packet);
  // The sender's own address replaces the first bytes of the phone's text.
  size_t address_length = std::strlen(senderAddress);
  if (address_length >= sizeof packet.info.address) address_length = sizeof packet.info.address - 1;
  std::memcpy(packet.info.address, senderAddress, address_length);
  packet.info.address[address_length] = '\0';

  packet.magic = load_be32(datagram);
  packet.infoLength = load_be32(datagram + 4);
  packet.info.tcpPort = load_be16(datagram + 8);
  packet.info.udpPort = load_be16(datagram + 10);
  if (packet.magic != DISCOVERY_MAGIC || packet.infoLength != SERVICE_INFO_SIZE) {
    if (socket_quiet_level <= 2) {
      std::printf("broadcast format error\n");
      std::fflush(stdout);
    }
    return false;
  }
  *record = packet.info;
  record->udpPort = senderPort;
  return true;
}

bool discovery_receive_query(int s, ServiceInfo* record, int waitMs, DiscoveryAdmit admits, void* context) {
  if (socket_check_fd(s, waitMs) < 0) return false;
  uint8_t datagram[DISCOVERY_PACKET_SIZE];
  char address[24] = {};
  uint16_t port = 0;
  int n = socket_receive_from(s, datagram, sizeof datagram, &port, address);
  // The policy first: a refused sender's malformed query prints nothing.
  if (address[0] == '\0' || (admits && !admits(address, context))) return false;
  return discovery_parse_query(datagram, n, address, port, record);
}

void discovery_build_answer(const ServiceInfo& info, uint8_t* packet) {
  store_be32(packet, DISCOVERY_MAGIC);
  store_be32(packet + 4, SERVICE_INFO_SIZE);
  store_be16(packet + 8, info.tcpPort);
  store_be16(packet + 10, info.udpPort);
  std::memcpy(packet + 12, info.address, sizeof info.address);
  std::memcpy(packet + 12 + sizeof info.address, info.name, sizeof info.name);
}

bool discovery_admits(const char* address, void* context) {
  return static_cast<ServiceContext*>(context)->access.admits(AccessDoor::discovery, address);
}

void discovery_answer(const ServiceInfo& query, int event, void* context) {
  if (event != DISCOVERY_EVENT_QUERY) return;
  auto* service = static_cast<ServiceContext*>(context);
  char address[TEXT_FIELD_SIZE + 1];
  copy_text_field(query.address, address);
  // Asked again for callers other than the discovery thread (which asked
  // before parsing); a refusal is logged once a minute, not twice.
  if (!service->access.admits(AccessDoor::discovery, address)) return;
  char name[TEXT_FIELD_SIZE + 1];
  copy_text_field(query.name, name);
  service->access.note_phone_name(address, name);
  uint8_t packet[DISCOVERY_PACKET_SIZE];
  discovery_build_answer(service->info, packet);
  store_last_query(*service, query);
  std::lock_guard<std::mutex> lock(service->datagramSendLock);
  const int fd = service->datagramSocket.load();
  if (fd != -1) socket_send_to(packet, address, fd, query.udpPort);
}

int discovery_thread(DiscoveryThreadArgs* raw_args) {
  std::unique_ptr<DiscoveryThreadArgs> args(raw_args);
  int s = discovery_open_socket(args->firstPort, args->portCount);
  if (s <= 0) {
    if (socket_quiet_level <= 2) {
      std::printf("fail to creat udp socket\n");
      std::fflush(stdout);
    }
    // Phones cannot find this PC now: the user must see why, in the window too.
    LogPrintf("搜索服务启动失败: UDP端口%d-%d均被占用, 手机将无法搜索到本机\n", args->firstPort,
              args->firstPort + args->portCount - 1);
    return 0;
  }
  for (;;) {
    ServiceInfo record;
    if (discovery_receive_query(s, &record, args->waitMs, args->admits, args->context) && args->callback)
      args->callback(record, DISCOVERY_EVENT_QUERY, args->context);
  }
}
