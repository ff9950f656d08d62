// Thin layer over the platform's IPv4 sockets (Winsock 2.2 / BSD sockets).
// Sockets are plain handles in signed 32-bit integers; -1 means "no socket".
// Diagnostic lines go to stdout/stderr, apart from the program's log.
#pragma once

#include <cstddef>
#include <cstdint>

extern int socket_trace_level;  // gates the stderr trace lines (0: none)
extern int socket_quiet_level;  // gates the stdout error lines (0: all)

int socket_tcp_listen(uint16_t port);
int socket_udp_bind(uint32_t address_be, uint16_t port, bool broadcast);
// A UDP socket on `address_text`:`port` (dotted IPv4; port 0: any free one)
// whose port is its own: no address reuse, so a port that another socket
// holds fails to bind rather than being shared. -1 on failure, with
// socket_last_error() telling why; prints nothing (the caller says it).
int socket_udp_bind_sole(const char* address_text, uint16_t port);
int socket_check_fd(int fd, int ms);
int socket_receive_timeout(int fd, void* buffer, int wanted, int ms);
int socket_address(int fd, uint16_t* port);
int socket_accept(int listener, uint16_t* port, char* address_text);
// The system's error code of the last failed socket call on this thread.
int socket_last_error();
// The system's text of an error code, for a log line.
const char* socket_error_text(int code);
int socket_send_to(const void* packet, const char* address_text, int fd, uint16_t port);
// One datagram of `length` bytes to `address_text`:`port`; bytes sent or -1.
// Prints nothing.
int socket_send_datagram(int fd, const void* data, int length, const char* address_text, uint16_t port);
// One datagram into `buffer`; its length, or -1 on failure or when it was
// longer than `size`. The sender's address and port are given for a datagram
// that was too long as well; they are left alone when nothing was received.
int socket_receive_from(int fd, void* buffer, int size, uint16_t* port, char* address_text);

// Sends all `length` bytes, completing a partial send; returns `length`, or
// the failing send's result (0 or less) when the connection fails. With
// `ms` of 0 or more, SOCKET_SEND_STALLED when no byte could go out for `ms`
// (a peer that stopped reading); each byte sent starts the limit afresh.
int socket_send_all(int fd, const void* data, int length, int ms = -1);
// Closes a socket handle (closesocket / close).
void socket_close(int fd);
// Stopping a socket that another thread may be blocked on: the stopper wakes
// it, and the thread that was using it releases it once it has let go, so the
// handle is never closed (and its number reused) under a thread still in a call.
void socket_wake(int fd);
void socket_release_woken(int fd);

// Value returned by socket_receive_timeout when the peer closed the connection.
constexpr int SOCKET_PEER_CLOSED = -11;
// Value returned by socket_send_all when the peer took no byte within the limit.
constexpr int SOCKET_SEND_STALLED = -12;
