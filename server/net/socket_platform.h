// The system-call work under the socket layer, one implementation per
// platform (socket_platform_posix.cpp, socket_platform_win32.cpp). The
// portable socket_util.cpp keeps the rules, gates and diagnostic lines.
#pragma once

#include <cstdint>

namespace sockplat {

enum class WaitError { none, interrupted, would_block, other };

// Starts the socket library once per process; false when it cannot start.
bool startup();

int last_error();
// Puts back an error code that a later call (a close) may have replaced.
void set_last_error(int code);
// Text of an error code, for diagnostic lines.
const char* error_text(int code);

int open_stream();    // IPv4 TCP socket or -1
int open_datagram();  // IPv4 UDP socket or -1
// Options set before every bind of the service (address reuse on POSIX,
// exclusive use on Winsock).
bool set_bind_options(int fd);
bool set_broadcast(int fd);
// Options of a datagram socket whose port must be its own and which sends to
// peers that may have gone: no address reuse on POSIX (a port another socket
// holds then fails to bind instead of being shared); exclusive use on Winsock,
// where also a peer's "port unreachable" answer to an earlier send does not
// fail the next receive.
bool set_sole_datagram_options(int fd);
bool bind_ipv4(int fd, uint32_t address_be, uint16_t port);
bool listen_backlog(int fd, int backlog);

// Waits until fd is readable. ms < 0: no limit. Returns 1 readable, 0 time-out,
// -1 failure with `error` telling which kind.
int wait_readable(int fd, int ms, WaitError* error);

// One receive / send; the platform's result (bytes, 0 on orderly close, -1).
int receive(int fd, void* buffer, int wanted);
// One receive that does not wait: bytes, 0 on orderly close, -1 with
// last_error() set, or RECEIVE_NOTHING_QUEUED when nothing has arrived yet
// (or the platform cannot tell without waiting).
constexpr int RECEIVE_NOTHING_QUEUED = -2;
int receive_now(int fd, void* buffer, int wanted);
int send(int fd, const void* data, int length);
// One send that waits at most `ms` for room in the socket's buffer: bytes
// sent (some, perhaps not all), SEND_NO_PROGRESS when none could go out in
// time, 0 or -1 as send() fails.
constexpr int SEND_NO_PROGRESS = -3;
int send_within(int fd, const void* data, int length, int ms);

// Accepts one connection; peer address in network order and port in host order.
int accept_peer(int listener, uint32_t* address_be, uint16_t* port);
// Local port of a socket (host order); false on failure.
bool local_port(int fd, uint16_t* port);

// Sends one datagram; bytes sent or -1.
int send_datagram(int fd, const void* data, int length, uint32_t address_be, uint16_t port);
// Receives one datagram of at most `size` bytes; -1 on failure, or
// DATAGRAM_TOO_LONG when the datagram was longer than `size` (its sender is
// still given, so the access policy can be asked before anything is logged).
constexpr int DATAGRAM_TOO_LONG = -2;
int receive_datagram(int fd, void* buffer, int size, uint32_t* address_be, uint16_t* port);

// Parses dotted IPv4 text (given as UTF-8); false when it is not an address.
bool parse_ipv4(const char* text, uint32_t* address_be);
// Writes dotted text (at most 15 characters and the terminator) into out[16].
void format_ipv4(uint32_t address_be, char* out);

void close_socket(int fd);
// Wakes every thread blocked on the socket. On BSD sockets a shutdown does
// that and the handle stays valid until release_woken_socket; Winsock wakes
// blocked calls only by closing, so there the handle is gone already.
void wake_socket(int fd);
void release_woken_socket(int fd);

}  // namespace sockplat
