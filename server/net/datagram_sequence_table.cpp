#include "datagram_sequence_table.h"

#include <cstring>

#include "datagram_channel.h"

const DatagramSequenceTable::Entry* DatagramSequenceTable::find(const char* address, uint16_t port) const {
  for (const Entry& e : entries_)
    if (e.used && e.port == port && std::strncmp(e.address, address, sizeof e.address) == 0) return &e;
  return nullptr;
}

DatagramSequenceTable::Entry& DatagramSequenceTable::find_or_make(const char* address, uint16_t port) {
  if (const Entry* known = find(address, port)) return const_cast<Entry&>(*known);
  Entry* room = &entries_[0];
  for (Entry& e : entries_) {
    if (!e.used) {
      room = &e;
      break;
    }
    if (e.lastUse < room->lastUse) room = &e;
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
