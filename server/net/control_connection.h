// The TCP control connection: one accept thread admitting one phone at a
// time, and one connection thread reading frames from the admitted phone.
#pragma once

#include <cstdint>

#include "service_context.h"

// The byte stream under a connection; the real one is the socket layer,
// tests and fuzzers put their own stream in its place.
struct ConnectionIo {
  void* context = nullptr;
  // socket_receive_timeout's contract: bytes (1..wanted), 0 on time-out, negative on failure.
  int (*receive)(void* context, int fd, void* buffer, int wanted, int ms) = nullptr;
  // Sends all bytes; returns the length, 0 or less on failure, and
  // SOCKET_SEND_STALLED when no byte went out for `ms`.
  int (*send_all)(void* context, int fd, const void* data, int length, int ms) = nullptr;
  // Monotonic milliseconds, for the time limit of a frame read in several pieces.
  int64_t (*now_ms)(void* context) = nullptr;
  // Closes the stream's socket once it is taken out of the slot.
  void (*close)(void* context, int fd) = nullptr;
  // Releases a socket that the stop path took out of the slot and woke.
  void (*release_woken)(void* context, int fd) = nullptr;
};

// The socket layer as a ConnectionIo.
const ConnectionIo& socket_connection_io();

int control_accept_thread(ServiceContext* context);
int control_connection_thread(ConnectionSlot* slot);

// The connection thread's loop over any stream: serves `fd` while the slot
// holds a socket; what the thread runs.
int control_connection_serve(ConnectionSlot* slot, int fd, const ConnectionIo& io);

// Bytes the connection thread has taken from its stream but not yet handed
// to the frame reader. Under load one receive then brings many frames,
// instead of one receive for every header and every body; the reader gets
// the same bytes in the same order, so the frames it reads are the same.
struct ReadAhead {
  ConnectionIo inner;
  uint8_t bytes[4096];
  int begin = 0;
  int end = 0;
};

// `inner` read through `ahead`'s buffer; everything else passes through.
ConnectionIo read_ahead_io(ReadAhead& ahead, const ConnectionIo& inner);

// Reads `wanted` bytes within `ms` in as many receives as it takes.
// Returns `wanted` when complete, the (smaller) count read when the limit
// passed, or a negative result when the stream failed or closed.
int receive_complete(const ConnectionIo& io, int fd, uint8_t* buffer, int wanted, int ms);
