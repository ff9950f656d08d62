#include "address_class.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool parse_ipv4(const char* text, uint32_t* out) {
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    if (*text < '0' || *text > '9') return false;
    // No leading zeros: "010" reads as octal to some parsers and as ten to others.
    if (text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
    unsigned octet = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
      octet = octet * 10 + unsigned(*text++ - '0');
      if (++digits > 3 || octet > 255) return false;
    }
    value = (value << 8) | octet;
  }
  if (*text != '\0') return false;
  *out = value;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// IPv6 text (RFC 4291 forms: "::" once, a dotted IPv4 tail, a "%zone").
bool parse_ipv6(const char* text, uint8_t (&out)[16]) {
  char copy[64];
  size_t length = std::strlen(text);
  if (length == 0 || length >= sizeof copy) return false;
  std::memcpy(copy, text, length + 1);
  if (char* zone = std::strchr(copy, '%')) *zone = '\0';

  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;  // index where "::" stands
  const char* p = copy;
  if (p[0] == ':') {
    if (p[1] != ':') return false;
    gap = 0;
    p += 2;
  }
  while (*p) {
    if (count == 8) return false;
    // A dotted IPv4 tail fills the last two groups.
    const char* next_colon = std::strchr(p, ':');
    const char* dot = std::strchr(p, '.');
    if (dot && (!next_colon || dot < next_colon)) {
      uint32_t v4 = 0;
      if (count > 6 || !parse_ipv4(p, &v4)) return false;
      groups[count++] = uint16_t(v4 >> 16);
      groups[count++] = uint16_t(v4 & 0xFFFF);
      p += std::strlen(p);
      break;
    }
    unsigned value = 0;
    int digits = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) {
      value = value * 16 + unsigned(d);
      if (++digits > 4) return false;
    }
    if (digits == 0) return false;
    groups[count++] = uint16_t(value);
    if (*p == '\0') break;
    if (*p != ':') return false;
    ++p;
    if (*p == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++p;
    } else if (*p == '\0') {
      return false;  // a single trailing colon
    }
  }
  if (gap < 0 && count != 8) return false;
  if (gap >= 0 && count > 7) return false;
  uint16_t full[8] = {};
  if (gap < 0) {
    std::memcpy(full, groups, sizeof full);
  } else {
    int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = uint8_t(full[i] >> 8);
    out[2 * i + 1] = uint8_t(full[i] & 0xFF);
  }
  return true;
}

AddressClass classify_ipv4(uint32_t a) {
  if ((a >> 24) == 127) return AddressClass::loopback;
  if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return AddressClass::private_net;
  if ((a >> 16) == 0xA9FE) return AddressClass::link_local;
  if ((a >> 22) == (0x64400000u >> 22)) return AddressClass::shared_net;
  return AddressClass::other;
}

}  // namespace

AddressClass classify_address(const char* text) {
  if (!text) return AddressClass::invalid;
  uint32_t v4 = 0;
  if (parse_ipv4(text, &v4)) return classify_ipv4(v4);
  uint8_t b[16];
  if (!parse_ipv6(text, b)) return AddressClass::invalid;
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // An IPv4 peer on a dual-stack socket: judge the IPv4 address it carries.
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0)
    return classify_ipv4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoopback, 16) == 0) return AddressClass::loopback;
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::unique_local;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::link_local;
  return AddressClass::other;
}

std::string canonical_address(const char* text) {
  if (!text) return {};
  char out[96];
  uint32_t v4 = 0;
  uint8_t b[16];
  if (parse_ipv4(text, &v4)) {
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 255, (v4 >> 8) & 255, v4 & 255);
    return out;
  }
  if (!parse_ipv6(text, b)) return {};
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const char* zone = std::strchr(text, '%');
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return out;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equal runs).
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j > i ? j : i + 1;
  }
  std::string result;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      result += "::";
      i += best_length - 1;
      continue;
    }
    if (!result.empty() && result.back() != ':') result += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    result += group;
  }
  if (zone) result += zone;
  return result;
}

bool same_address(const std::string& a, const std::string& b) {
  const std::string left = canonical_address(a.c_str());
  return !left.empty() && left == canonical_address(b.c_str());
}

bool is_local_network(AddressClass kind) {
  switch (kind) {
    case AddressClass::loopback:
    case AddressClass::private_net:
    case AddressClass::link_local:
    case AddressClass::shared_net:
    case AddressClass::unique_local:
      return true;
    default:
      return false;
  }
}
