// Which kind of network a peer's address belongs to, from its text (the
// socket layer's dotted IPv4, or IPv6 text). The access policy's `lan` rule
// is built on it; no platform call is involved.
#pragma once

#include <string>

enum class AddressClass {
  loopback,       // 127/8, ::1
  private_net,    // 10/8, 172.16/12, 192.168/16
  link_local,     // 169.254/16, fe80::/10
  shared_net,     // 100.64/10 (carrier-grade NAT, also VPN meshes)
  unique_local,   // fc00::/7
  other,          // anything routable beyond the local network
  invalid,        // not an address
};

AddressClass classify_address(const char* text);

// Loopback and the local-network ranges: what the `lan` rule admits.
bool is_local_network(AddressClass kind);
inline bool is_local_network_address(const char* text) {
  return is_local_network(classify_address(text));
}

// The address in one spelling, so that two texts of one address compare
// equal: IPv4 dotted (an IPv4-mapped IPv6 address too, as a dual-stack socket
// reports an IPv4 peer), IPv6 in lower case with the longest run of zero
// groups shortened to "::" (RFC 5952), a "%zone" kept as given. Empty when
// `text` is not an address.
std::string canonical_address(const char* text);

// Whether two texts name the same address; texts that are not addresses
// never match anything.
bool same_address(const std::string& a, const std::string& b);
