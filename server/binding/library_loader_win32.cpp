// Windows: LoadLibraryW / GetProcAddress / FreeLibrary.
#include <windows.h>

#include <string>

#include "library_loader.h"

namespace {

std::wstring widen_utf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

}  // namespace

// A bare file name: the system's standard search finds it (the program's
// folder first).
std::string default_library_file() { return "vexlo.dll"; }

void* library_load(const std::string& file) {
  const std::wstring wide = widen_utf8(file);
  if (wide.empty()) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}

void* library_symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void library_unload(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
