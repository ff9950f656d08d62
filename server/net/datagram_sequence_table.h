// The datagram channel's sequence filter, kept per sender (address and
// port). One shared filter let any host silence a phone with a single
// datagram numbered 0xFFFFFFFF, and dropped a phone that numbers from 1 again
// after an earlier session. The table is bounded: a new sender takes a free
// entry, else one of the address that holds the most entries (its least
// recently used); so one host sending from many ports recycles its own
// entries and never pushes out another host's, whose stale datagrams would
// then be taken afresh.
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
  // Entries held for the address of `entry`.
  int entries_of(const Entry& entry) const;

  Entry entries_[CAPACITY];
  uint64_t clock_ = 0;
};
