#include "datagram_sequence_table.h"

#include <cstring>

#include "datagram_channel.h"

namespace {

bool same_address(const char* a, const char* b, size_t size) { return std::strncmp(a, b, size) == 0; }

}  // namespace

const DatagramSequenceTable::Entry* DatagramSequenceTable::find(const char* address, uint16_t port) const {
  for (const Entry& e : entries_)
    if (e.used && e.port == port && same_address(e.address, address, sizeof e.address)) return &e;
  return nullptr;
}

int DatagramSequenceTable::entries_of(const Entry& entry) const {
  int count = 0;
  for (const Entry& e : entries_)
    if (e.used && same_address(e.address, entry.address, sizeof e.address)) ++count;
  return count;
}

DatagramSequenceTable::Entry& DatagramSequenceTable::find_or_make(const char* address, uint16_t port) {
  if (const Entry* known = find(address, port)) return const_cast<Entry&>(*known);
  Entry* room = nullptr;
  for (Entry& e : entries_) {
    if (!e.used) {
      room = &e;
      break;
    }
  }
  if (room == nullptr) {
    // Full: the address holding the most entries gives up its least recently
    // used one. A host cycling through ports thus only ever recycles its own.
    int most = 0;
    for (Entry& e : entries_) {
      const int held = entries_of(e);
      if (held > most || (held == most && e.lastUse < room->lastUse)) {
        most = held;
        room = &e;
      }
    }
  }
  *room = Entry{};
  room->used = true;
  room->port = port;
  std::strncpy(room->address, address, sizeof room->address - 1);
  return *room;
}

bool DatagramSequenceTable::accept(const char* address, uint16_t port, uint32_t sequence) {
  Entry& sender = find_or_make(address, port);
  sender.lastUse = ++clock_;
  return datagram_sequence_accept(sender.lastSequence, sequence);
}

uint32_t DatagramSequenceTable::last_of(const char* address, uint16_t port) const {
  const Entry* sender = find(address, port);
  return sender ? sender->lastSequence : 0;
}
