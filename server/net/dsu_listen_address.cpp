#include "dsu_listen_address.h"

namespace {

// Decimal digits only, no leading zero (so that no reader takes "010" for
// octal), at most `limit`.
bool parse_decimal(const std::string& text, unsigned long limit, unsigned long* value) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

bool is_dotted_ipv4(const std::string& text) {
  size_t start = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const size_t end = octet < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    unsigned long value = 0;
    if (!parse_decimal(text.substr(start, end - start), 255, &value)) return false;
    start = end + 1;
  }
  return start == text.size() + 1;
}

}  // namespace

bool parse_dsu_listen_address(const std::string& text, DsuListenAddress* out) {
  if (text == "off") {
    out->enabled = false;
    return true;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string address = text.substr(0, colon);
  unsigned long port = 0;
  if (!is_dotted_ipv4(address) || !parse_decimal(text.substr(colon + 1), 65535, &port)) return false;
  out->enabled = true;
  out->address = address;
  out->port = static_cast<uint16_t>(port);
  return true;
}
