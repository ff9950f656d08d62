// The few loopback socket calls the benchmarks make themselves: blocking, no
// time limits, no diagnostics. The client side of every benchmark and the
// reference receivers use these, so both sides of a comparison pay the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace benchnet {

using Sock = intptr_t;
constexpr Sock kNoSocket = -1;

bool startup();

// TCP listener on 127.0.0.1, ephemeral port.
Sock tcp_listen(uint16_t* port);
Sock tcp_accept(Sock listener);
// Connects to 127.0.0.1:port with TCP_NODELAY, as a phone's small frames need.
Sock tcp_connect(uint16_t port);
void set_nodelay(Sock s);

// One blocking receive: bytes, 0 on close, negative on failure.
int receive(Sock s, void* buffer, int capacity);
// Receives exactly `length` bytes; false on close or failure.
bool receive_exact(Sock s, void* buffer, int length);
bool send_all(Sock s, const void* data, size_t length);

// UDP on 127.0.0.1; port 0 binds an ephemeral port (written back).
Sock udp_bind(uint16_t* port);
bool udp_send(Sock s, uint16_t port, const void* data, size_t length);
// One datagram: its length, or negative on failure.
int udp_receive(Sock s, void* buffer, int capacity);

// Wakes a blocked receive, then closes.
void close(Sock s);

}  // namespace benchnet
