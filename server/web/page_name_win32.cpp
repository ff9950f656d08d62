#include "page_name.h"

#include <windows.h>

int encode_narrow(uint32_t code_point, char (&out)[4]) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  wchar_t wide[2];
  int units = 1;
  if (code_point >= 0x10000) {
    wide[0] = static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
    wide[1] = static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    units = 2;
  } else {
    wide[0] = static_cast<wchar_t>(code_point);
  }
  BOOL defaulted = FALSE;
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, units, out, sizeof out, nullptr, &defaulted);
  return n <= 0 || defaulted ? 0 : n;
}
