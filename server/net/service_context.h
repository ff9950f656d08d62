// The one process-wide record of the network service and its callback types.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "access_policy.h"
#include "datagram_sequence_table.h"
#include "input_source.h"
#include "wire.h"

// Gets a body in host form (1044-byte buffer, may be rewritten in place);
// nonzero: send the buffer back as a reply.
using MessageDispatcher = int32_t (*)(uint8_t* body);
// Reports a link-state change; returns after the front end has taken it in.
using LinkStateNotifier = int32_t (*)(int32_t code, const char* text);

// Time limits and ports of the service. The defaults are the product's values;
// tests shorten the limits and move the discovery ports out of a real server's way.
struct ServiceLimits {
  int headerTimeoutMs = 15000;
  int bodyTimeoutMs = 20000;
  uint16_t discoveryFirstPort = 6400;
  int discoveryPortCount = 5;
  int discoveryWaitMs = 100;
  // Pause before the accept loop tries again after a failed accept (out of
  // descriptors, a connection reset before it was taken): short enough that
  // a phone barely notices, long enough not to spin while the cause lasts.
  int acceptRetryMs = 100;
};

struct ConnectionSlot {
  std::atomic<int> peerSocket{-1};
  // The socket handed to the connection thread on admission; the thread keeps
  // it even when the stop path has taken peerSocket out of the slot.
  int servedSocket = -1;
  MessageDispatcher dispatcher = nullptr;
  LinkStateNotifier notifier = nullptr;
  // Copied from the context on admission, like the callbacks.
  int headerTimeoutMs = 15000;
  int bodyTimeoutMs = 20000;
  // The admitted phone as a sender of messages; what it started ends with it.
  InputSource source = NO_INPUT_SOURCE;
  // Told when the admitted phone goes, so its datagrams stop counting.
  AccessPolicy* access = nullptr;
  // Held while a phone is admitted (from the check that the slot is free to
  // its LINK_CONNECTED) and while a leaving phone frees the slot and reports
  // LINK_DISCONNECTED: the states reach the front end in the order they happened.
  std::mutex admissionLock;
};

struct ServiceContext {
  std::atomic<int> datagramSocket{-1};
  // Per sender; used by the datagram thread only.
  DatagramSequenceTable datagramSequences;
  std::atomic<int> listenSocket{-1};
  ServiceInfo info{};
  ServiceInfo lastQuery{};
  ConnectionSlot connection;
  MessageDispatcher dispatcher = nullptr;
  LinkStateNotifier notifier = nullptr;

  // lastQuery is replaced by the discovery thread while the accept thread
  // reads it: the lock keeps a reader from seeing half of each.
  std::mutex lastQueryLock;
  // Discovery answers go out through the datagram socket from another
  // thread: a send and the socket's release at stop never overlap.
  std::mutex datagramSendLock;
  ServiceLimits limits;
  // Who may use the service's doors; set up before the service starts.
  AccessPolicy access;
};

// Replaces lastQuery as a whole.
void store_last_query(ServiceContext& context, const ServiceInfo& query);
// Copies the last query (whole record) under the lock.
ServiceInfo load_last_query(ServiceContext& context);

// Copies a text field into a NUL-terminated buffer; a field that a phone
// filled without terminator ends at its last byte.
void copy_text_field(const char (&field)[TEXT_FIELD_SIZE], char (&out)[TEXT_FIELD_SIZE + 1]);
