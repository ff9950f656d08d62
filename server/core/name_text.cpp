#include "name_text.h"

namespace {

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool is_gbk_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

bool is_gbk_trail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE);
}

std::string replaced_gbk(std::string_view text) {
  std::string out(text);
  replace_control_characters_gbk(out.data(), out.size());
  return out;
}

// The length of the well-formed UTF-8 sequence at text[i] (1..4) and its code
// point, or 0 when the byte there starts none.
size_t utf8_sequence(std::string_view text, size_t i, char32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

std::string replaced_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t length = utf8_sequence(text, i, &cp);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
      ++i;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) out += '?';
    else out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

std::string replace_control_characters(std::string_view text, TextEncoding encoding) {
  return encoding == TextEncoding::gbk ? replaced_gbk(text) : replaced_utf8(text);
}

void replace_control_characters_gbk(char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_gbk_lead(byte)) {
      if (i + 1 < size && is_gbk_trail(static_cast<unsigned char>(text[i + 1])))
        ++i;  // a double-byte character, kept whole
      else
        text[i] = '?';  // a lead byte without its trail byte
    } else if (is_c0_or_del(byte) || byte == 0xFF) {
      text[i] = '?';
    }
    // else ASCII, or 0x80 (the euro sign): kept
  }
}
