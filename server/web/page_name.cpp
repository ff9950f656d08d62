#include "page_name.h"

#include "wire.h"

namespace {

// Decodes one UTF-8 sequence at `text[i]`; advances `i`. Returns
// 0xFFFFFFFF for a malformed sequence (one byte is consumed).
uint32_t next_code_point(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4) return 0xFFFFFFFFu;
  uint32_t cp = lead & (0x3F >> extra);
  size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= text.size()) return 0xFFFFFFFFu;
    const auto c = static_cast<unsigned char>(text[j]);
    if ((c & 0xC0) != 0x80) return 0xFFFFFFFFu;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFFu;
  i = j;
  return cp;
}

bool is_control(uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

// Well-formed UTF-8 with something to show: not only blanks and control
// characters.
bool usable_name(std::string_view utf8) {
  bool shown = false;
  size_t i = 0;
  while (i < utf8.size()) {
    const uint32_t cp = next_code_point(utf8, i);
    if (cp == 0xFFFFFFFFu) return false;
    if (!is_control(cp) && cp != ' ') shown = true;
  }
  return shown;
}

}  // namespace

std::string page_name_to_narrow(std::string_view utf8) {
  constexpr size_t kLimit = TEXT_FIELD_SIZE - 1;
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = next_code_point(utf8, i);
    if (is_control(cp)) continue;
    char bytes[4];
    int n = cp == 0xFFFFFFFFu ? 0 : encode_narrow(cp, bytes);
    if (n == 0) {
      bytes[0] = '?';
      n = 1;
    }
    if (out.size() + static_cast<size_t>(n) > kLimit) break;  // never half a character
    out.append(bytes, static_cast<size_t>(n));
  }
  if (out.find_first_not_of(' ') == std::string::npos) return "网页";
  return out;
}

bool parse_page_rename(std::string_view text, std::string* narrow) {
  constexpr std::string_view kWord = "name";
  if (text.substr(0, kWord.size()) != kWord) return false;
  text.remove_prefix(kWord.size());
  if (!text.empty() && text.front() != ' ') return false;  // another word ("names")
  if (!text.empty()) text.remove_prefix(1);
  narrow->clear();
  if (usable_name(text)) *narrow = page_name_to_narrow(text);
  return true;
}
