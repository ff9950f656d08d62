/*
 * Converts ANSI text to UTF-16 in two passes, the first for the size, the second for the
 * characters.
 */
#include "ansi_text.h"

#include <windows.h>

#include <vector>

std::wstring ansi_to_wide(const char* text) {
  if (!text || !*text) return std::wstring();
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> wide(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return std::wstring(wide.data());
}
