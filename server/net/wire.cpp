/*
 * Converts message bodies and headers between wire and host byte order, and measures text fields.
 * A body is converted in place: its leading 16-bit type selects which offsets hold integers, and
 * one table of offsets serves both directions, given the matching pair of swap functions. Bytes
 * outside those units stay as they are.
 */
#include "wire.h"

#include <cstring>

namespace {

// Rewrites a 16/32-bit unit between big-endian and the host's own order.
// The same operation serves both directions.
void swap16_at(uint8_t* body, size_t length, size_t offset) {
  if (offset + 2 > length) return;
  uint16_t host;
  uint8_t be[2] = {body[offset], body[offset + 1]};
  host = load_be16(be);
  std::memcpy(body + offset, &host, 2);
}

void swap32_at(uint8_t* body, size_t length, size_t offset) {
  if (offset + 4 > length) return;
  uint32_t host;
  uint8_t be[4];
  std::memcpy(be, body + offset, 4);
  host = load_be32(be);
  std::memcpy(body + offset, &host, 4);
}

// Host order to big-endian: on any host, the bytes of the host value become
// the big-endian bytes of that value.
void unswap16_at(uint8_t* body, size_t length, size_t offset) {
  if (offset + 2 > length) return;
  uint16_t host;
  std::memcpy(&host, body + offset, 2);
  store_be16(body + offset, host);
}

void unswap32_at(uint8_t* body, size_t length, size_t offset) {
  if (offset + 4 > length) return;
  uint32_t host;
  std::memcpy(&host, body + offset, 4);
  store_be32(body + offset, host);
}

// Offsets count from the start of the body, so payloads begin at 2. With a length of 8,
// MSG_TYPE_WORDS has its unit at 2 converted and those at 6 and 10 left alone.
template <typename Swap16, typename Swap32>
void convert_payload(uint16_t type, uint8_t* body, size_t length, Swap16 s16, Swap32 s32) {
  switch (type) {
    case MSG_TYPE_WORDS:
      s32(body, length, 2);
      s32(body, length, 6);
      s32(body, length, 10);
      break;
    case MSG_TYPE_KEY:
      s16(body, length, 2);
      s32(body, length, 4);
      break;
    // Each 32-bit unit spans two 16-bit fields, so on a little-endian host the pair also changes
    // places: wire bytes 00 01 00 02 read as 2, then 1.
    case MSG_TYPE_PAD:
      s32(body, length, 2);
      s32(body, length, 6);
      break;
    case MSG_TYPE_PICTURE:
      s16(body, length, 2);
      break;
    default:
      break;
  }
}

}  // namespace

void body_to_host(uint8_t* body, size_t length) {
  if (length < 2) return;
  // The type must be in host order before it can choose a case.
  swap16_at(body, length, 0);
  uint16_t type;
  std::memcpy(&type, body, 2);
  convert_payload(type, body, length, swap16_at, swap32_at);
}

void body_to_network(uint8_t* body, size_t length) {
  if (length < 2) return;
  uint16_t type;
  // Read before the type itself is swapped below, while it still matches the MSG_TYPE constants.
  std::memcpy(&type, body, 2);
  convert_payload(type, body, length, unswap16_at, unswap32_at);
  unswap16_at(body, length, 0);
}

// Needs 12 readable bytes; judging the magic and length is left to the caller.
PacketHeader header_from_wire(const uint8_t* bytes) {
  PacketHeader h;
  h.magic = load_be32(bytes);
  h.bodyLength = load_be32(bytes + 4);
  h.sequence = load_be32(bytes + 8);
  return h;
}

void header_to_wire(const PacketHeader& header, uint8_t* bytes) {
  store_be32(bytes, header.magic);
  store_be32(bytes + 4, header.bodyLength);
  store_be32(bytes + 8, header.sequence);
}

size_t text_field_length(const char (&field)[TEXT_FIELD_SIZE]) {
  const void* nul = std::memchr(field, 0, TEXT_FIELD_SIZE);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : TEXT_FIELD_SIZE;
}
