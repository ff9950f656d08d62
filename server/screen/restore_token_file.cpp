#include "restore_token_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "config_folder.h"
#include "private_file.h"

namespace {

// Tokens are UUIDs today; anything printable without spaces, of a sane
// length, is taken as given.
bool plausible_token(const std::string& token) {
  if (token.empty() || token.size() > 512) return false;
  for (unsigned char c : token)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

}  // namespace

std::filesystem::path default_restore_token_file() {
  const std::filesystem::path folder = config_folder();
  if (folder.empty()) return {};
  return folder / "screencast-restore-token";
}

std::string read_restore_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  if (!in || !std::getline(in, token)) return {};
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return plausible_token(token) ? token : std::string();
}

bool write_restore_token(const std::filesystem::path& file, const std::string& token, std::string* why) {
  if (file.empty()) {
    *why = "no config folder (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  if (!plausible_token(token)) {
    *why = "the portal's token is not a single word";
    return false;
  }
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    *why = "cannot make " + folder.string() + ": " + error.message();
    return false;
  }
  const std::filesystem::path temporary = unique_temporary_path(file);
  if (!write_private_file(temporary, token + "\n")) {
    const int saved = errno;
    std::filesystem::remove(temporary, error);
    *why = "cannot write " + temporary.string() + ": " + std::strerror(saved);
    return false;
  }
  if (!publish_file(temporary, file, true)) {
    const int saved = errno;
    std::filesystem::remove(temporary, error);
    *why = "cannot rename " + temporary.string() + " to " + file.string() + ": " + std::strerror(saved);
    return false;
  }
  return true;
}
