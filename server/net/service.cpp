#include "service.h"

#include <cstring>
#include <mutex>

#include "control_connection.h"
#include "datagram_channel.h"
#include "detached_thread.h"
#include "discovery.h"
#include "dispatcher.h"
#include "link_state.h"
#include "log_printf.h"
#include "socket_util.h"
#include "user_name.h"

namespace {

int32_t notify_link_state_adapter(int32_t code, const char* text) {
  return notify_link_state(code, text);
}

uint16_t port_of(int fd) {
  uint16_t port = 0;
  if (fd != -1) socket_address(fd, &port);
  return port;
}

}  // namespace

ServiceContext& service_context() {
  static ServiceContext* context = new ServiceContext;  // lives as long as the threads that use it
  return *context;
}

bool start_network_service(ServiceContext& context) {
  context.dispatcher = dispatch_message_body;
  context.notifier = notify_link_state_adapter;

  // Both sockets first: a service that could not open one of them must not
  // advertise port 0 to phones or start threads that serve nothing.
  const int listener = socket_tcp_listen(0);
  const int datagram = listener == -1 ? -1 : socket_udp_bind(0, 0, false);
  if (listener == -1 || datagram == -1) {
    if (listener != -1) socket_close(listener);
    LogPrintf("开启服务失败:无法%s\n", listener == -1 ? "监听TCP端口" : "绑定UDP端口");
    return false;
  }

  context.listenSocket.store(listener);
  uint16_t tcp_port = port_of(listener);
  LogPrintf("开启服务:TCP(%d)\n", tcp_port);
  start_detached_thread([&context] { control_accept_thread(&context); });

  context.datagramSocket.store(datagram);
  uint16_t udp_port = port_of(datagram);
  LogPrintf("开启服务:UDP(%d)\n", udp_port);
  start_detached_thread([&context] { datagram_receive_thread(&context); });

  char name[64];
  fetch_user_name(name);
  std::memset(&context.info, 0, sizeof context.info);
  context.info.tcpPort = tcp_port;
  context.info.udpPort = udp_port;
  std::memcpy(context.info.name, name, sizeof context.info.name);

  auto* args = new DiscoveryThreadArgs;
  args->callback = discovery_answer;
  args->admits = discovery_admits;
  args->context = &context;
  args->firstPort = context.limits.discoveryFirstPort;
  args->portCount = context.limits.discoveryPortCount;
  args->waitMs = context.limits.discoveryWaitMs;
  if (!start_detached_thread([args] { discovery_thread(args); })) delete args;
  return true;
}

void stop_network_service(ServiceContext& context) {
  // Each socket is taken out of the context and woken; the thread that serves
  // it sees -1, lets go of it and releases it (socket_release_woken).
  // The listener goes first, so no phone is admitted into the slot after the
  // slot has been emptied.
  int listener = context.listenSocket.exchange(-1);
  if (listener != -1) socket_wake(listener);
  int peer = context.connection.peerSocket.exchange(-1);
  if (peer != -1) socket_wake(peer);
  // Discovery answers go out through this socket; on Winsock waking it closes
  // it, so that happens under the lock its senders take.
  std::lock_guard<std::mutex> lock(context.datagramSendLock);
  int datagram = context.datagramSocket.exchange(-1);
  if (datagram != -1) socket_wake(datagram);
}
