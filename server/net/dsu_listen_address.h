// Where the DSU server listens, as the front ends take it from their
// settings: "ADDRESS:PORT" (a dotted IPv4 address, port 0..65535, 0 meaning
// any free port) or "off".
#pragma once

#include <cstdint>
#include <string>

#include "dsu_protocol.h"

struct DsuListenAddress {
  bool enabled = true;
  std::string address = "127.0.0.1";
  uint16_t port = DSU_DEFAULT_PORT;
};

// False (and `out` untouched) for anything else: a host name, a missing or
// non-decimal port, an octet out of 0..255 or with a leading zero, spaces.
bool parse_dsu_listen_address(const std::string& text, DsuListenAddress* out);
