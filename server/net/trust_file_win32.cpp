#include <cstdlib>

#include "trust_file.h"

std::filesystem::path default_trust_file() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (!appdata || !*appdata) return {};
  return std::filesystem::path(appdata) / L"Tavix" / L"trusted-phones.txt";
}
