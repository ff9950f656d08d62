// The datagram channel's sequence filter, kept per sender (address and
// port). One shared filter let any host silence a phone with a single
// datagram numbered 0xFFFFFFFF, and dropped a phone that numbers from 1 again
// after an earlier session. The table is bounded: the sender used least
// recently makes room for a new one, which then starts afresh.
#pragma once

#include <cstdint>

class DatagramSequenceTable {
 public:
  static constexpr int CAPACITY = 64;

  // The filter's rule for one datagram of `sequence` from the sender: true
  // when it is accepted (and then remembered as the sender's last).
  bool accept(const char* address, uint16_t port, uint32_t sequence);

  // The sender's last accepted sequence; 0 for a sender it does not hold.
  uint32_t last_of(const char* address, uint16_t port) const;

 private:
  struct Entry {
    char address[16] = {};  // dotted IPv4 text, as the socket layer gives it
    uint16_t port = 0;
    bool used = false;
    uint32_t lastSequence = 0;
    uint64_t lastUse = 0;
  };

  const Entry* find(const char* address, uint16_t port) const;
  Entry& find_or_make(const char* address, uint16_t port);

  Entry entries_[CAPACITY];
  uint64_t clock_ = 0;
};
