// Which kind of network a peer's address belongs to, from its text (the
// socket layer's dotted IPv4, or IPv6 text). The access policy's `lan` rule
// is built on it; no platform call is involved.
#pragma once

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
