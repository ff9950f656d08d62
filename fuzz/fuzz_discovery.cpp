// A datagram arriving on a discovery port: discovery_parse_query, then (for a
// query it takes) the answer path with the query kept as lastQuery.
//
// Input: [sender address choice:1][sender port:2, big-endian][datagram bytes].
//
// Checked: only 140-byte datagrams with the discovery magic and info length
// 132 are taken; a taken query keeps the phone's name and TCP port, carries
// the sender's dotted address (terminated, inside the field) and source port;
// the answer is the service's own info; lastQuery is the whole query, and the
// name the accept thread reads from it is a terminated text of at most 64
// bytes, whatever the phone put in the field. The answer goes out through a
// socket that does not exist (-1), so nothing is ever sent anywhere.
#include <cstdint>
#include <cstring>

#include "address_class.h"
#include "discovery.h"
#include "fuzz_support.h"
#include "socket_util.h"
#include "wire.h"

namespace {

// What the socket layer's address text can hold (at most 15 characters).
const char* const kSenders[] = {"127.0.0.1", "255.255.255.255", "10.0.0.7", "192.168.100.200", "0.0.0.0"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  socket_quiet_level = 3;  // the diagnostic lines of a failed send stay off stdout
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const char* sender = kSenders[data[0] % (sizeof kSenders / sizeof kSenders[0])];
  const uint16_t sender_port = load_be16(data + 1);
  const size_t length = size - 3;
  // Exactly the received bytes: a read past them is an ASan report.
  uint8_t* datagram = new uint8_t[length ? length : 1];
  std::memcpy(datagram, data + 3, length);

  ServiceInfo record;
  std::memset(&record, 0x5A, sizeof record);
  const bool taken = discovery_parse_query(datagram, int(length), sender, sender_port, &record);
  const bool valid = length == DISCOVERY_PACKET_SIZE && load_be32(datagram) == DISCOVERY_MAGIC &&
                     load_be32(datagram + 4) == SERVICE_INFO_SIZE;
  FUZZ_CHECK(taken == valid);

  if (taken) {
    const size_t sender_length = std::strlen(sender);
    FUZZ_CHECK(record.tcpPort == load_be16(datagram + 8));
    FUZZ_CHECK(record.udpPort == sender_port);
    FUZZ_CHECK(std::memcmp(record.address, sender, sender_length + 1) == 0);
    FUZZ_CHECK(std::memcmp(record.address + sender_length + 1, datagram + 12 + sender_length + 1,
                           TEXT_FIELD_SIZE - sender_length - 1) == 0);
    FUZZ_CHECK(std::memcmp(record.name, datagram + 76, TEXT_FIELD_SIZE) == 0);

    ServiceContext context;
    context.info.tcpPort = 0x1234;
    context.info.udpPort = 0xABCD;
    std::strcpy(context.info.name, "fuzz");
    discovery_answer(record, DISCOVERY_EVENT_QUERY, &context);
    ServiceInfo kept = load_last_query(context);
    if (!is_local_network_address(sender)) {
      // The default policy leaves a query from beyond the LAN unanswered and unkept.
      const ServiceInfo zero{};
      FUZZ_CHECK(std::memcmp(&kept, &zero, sizeof kept) == 0);
      context.access.set_mode(AccessMode::any);
      discovery_answer(record, DISCOVERY_EVENT_QUERY, &context);
      kept = load_last_query(context);
    }
    FUZZ_CHECK(std::memcmp(&kept, &record, sizeof kept) == 0);
    char name[TEXT_FIELD_SIZE + 1];
    copy_text_field(kept.name, name);
    FUZZ_CHECK(std::strlen(name) == text_field_length(kept.name));
    FUZZ_CHECK(std::memcmp(name, kept.name, std::strlen(name)) == 0);

    uint8_t answer[DISCOVERY_PACKET_SIZE];
    discovery_build_answer(context.info, answer);
    FUZZ_CHECK(load_be32(answer) == DISCOVERY_MAGIC && load_be32(answer + 4) == SERVICE_INFO_SIZE);
    FUZZ_CHECK(load_be16(answer + 8) == 0x1234 && load_be16(answer + 10) == 0xABCD);
    FUZZ_CHECK(std::memcmp(answer + 12, context.info.address, 2 * TEXT_FIELD_SIZE) == 0);

    // Any other event number is not a query and changes nothing.
    ServiceContext untouched;
    discovery_answer(record, DISCOVERY_EVENT_QUERY + 1 + data[0], &untouched);
    ServiceInfo none = load_last_query(untouched);
    const ServiceInfo zero{};
    FUZZ_CHECK(std::memcmp(&none, &zero, sizeof none) == 0);
  }
  delete[] datagram;
  return 0;
}
