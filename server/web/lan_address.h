// The PC's address on its local network, for the page address a phone opens.
#pragma once

#include <string>

// The first IPv4 address of an interface that is up and not a loopback;
// "127.0.0.1" when there is none.
std::string lan_ipv4_address();
