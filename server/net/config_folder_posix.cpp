#include <cstdlib>

#include "config_folder.h"

std::filesystem::path config_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (config && config[0] == '/') return std::filesystem::path(config) / "tavix";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::filesystem::path(home) / ".config" / "tavix";
}
