// A phone's side of loopback sockets, for tests: connect, raw sends, and
// datagrams of any length. Addresses are always loopback ones (127.0.0.x).
#pragma once

#include <cstddef>
#include <cstdint>

namespace loopback {

int tcp_connect(uint16_t port);  // connected socket or -1
// Connected from the loopback address 127.0.0.<last_octet>, to 127.0.0.1.
int tcp_connect_from(uint8_t last_octet, uint16_t port);
int send_raw(int fd, const void* data, size_t length);
// Datagram socket bound to 127.0.0.1 on an ephemeral port.
int udp_open();
int udp_send(int fd, const void* data, size_t length, uint16_t port);
// A UDP port held without address reuse, so that a reusing bind on it fails.
int udp_hold_exclusive(uint16_t port);
// Whether a socket with SO_REUSEADDR can bind `port` (TCP or UDP) on every
// interface; the socket is closed again.
bool bind_with_reuse(uint16_t port, bool tcp);
// An ephemeral UDP port that was free a moment ago.
uint16_t free_udp_port();
void close_fd(int fd);
// Whether Nagle's algorithm is off on `fd` (TCP_NODELAY), as the server's
// sockets for phones and pages must have it.
bool no_delay(int fd);

}  // namespace loopback
