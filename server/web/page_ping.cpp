#include "page_ping.h"

#include <charconv>

PagePing parse_page_ping(std::string_view text, uint32_t* n) {
  constexpr std::string_view kVerb = "ping";
  if (text.substr(0, kVerb.size()) != kVerb || (text.size() > kVerb.size() && text[kVerb.size()] != ' '))
    return PagePing::NotPing;
  // Exactly one space and a plain decimal number: no signs, no padding.
  const std::string_view number = text.size() > kVerb.size() ? text.substr(kVerb.size() + 1) : std::string_view();
  if (number.empty() || number.size() > 10 || number.front() < '0' || number.front() > '9') return PagePing::Invalid;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || value > UINT32_MAX) return PagePing::Invalid;
  *n = uint32_t(value);
  return PagePing::Ping;
}

size_t write_page_pong(char* out, uint32_t n, uint32_t pc_ms) {
  char* p = out;
  for (char c : std::string_view("pong ")) *p++ = c;
  p = std::to_chars(p, out + PAGE_PONG_MAX, n).ptr;
  *p++ = ' ';
  p = std::to_chars(p, out + PAGE_PONG_MAX, pc_ms).ptr;
  return size_t(p - out);
}
