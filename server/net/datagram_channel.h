// The one-way datagram channel: one message frame per UDP datagram, with a
// sequence filter; bodies go through the same dispatcher, nothing is replied.
#pragma once

#include <cstdint>

#include "service_context.h"

constexpr int DATAGRAM_BUFFER_SIZE = 1024;

int datagram_receive_thread(ServiceContext* context);

// Handles one received datagram of `length` bytes from the sender at
// `senderAddress` (dotted text) and `senderPort` (the thread's step after the
// receive). `body` is the thread's 1044-byte body buffer. A `length` of 0 or
// less is a failed receive: with the sender's address for a datagram too long
// to receive, with an empty one when no sender is known.
void datagram_process(ServiceContext* context, const uint8_t* datagram, int length, uint8_t* body,
                      const char* senderAddress, uint16_t senderPort);

// The sequence filter's rule for one sender: true when a datagram with
// `sequence` is accepted; updates that sender's `lastSequence`.
bool datagram_sequence_accept(uint32_t& lastSequence, uint32_t sequence);
