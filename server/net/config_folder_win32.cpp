#include <cstdlib>

#include "config_folder.h"

std::filesystem::path config_folder() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (!appdata || !*appdata) return {};
  return std::filesystem::path(appdata) / L"Tavix";
}
