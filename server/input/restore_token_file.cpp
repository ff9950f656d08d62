/*
 * Keeps one token as a single line of text in a file under the user's config folder. The same
 * check of length and characters guards both directions: a token that fails it is refused on
 * writing and comes back as an empty string on reading. Writing fills a temporary file first and
 * puts it in place of the real one only after its bytes are synced, so a failed write leaves the
 * earlier token as it was.
 */
#include "restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Tokens are UUIDs today; anything printable without spaces, of a sane
// length, is taken as given.
bool plausible_token(const std::string& token) {
  if (token.empty() || token.size() > 512) return false;
  for (unsigned char c : token)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

bool write_all(int fd, const std::string& text) {
  // write may accept only part of the text, so each pass resumes at the first byte not yet
  // written.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::filesystem::path default_restore_token_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (config && config[0] == '/') return std::filesystem::path(config) / "tavix" / "screencast-restore-token";
  const char* home = std::getenv("HOME");
  // The empty path is what write_restore_token checks for first.
  if (!home || !*home) return {};
  return std::filesystem::path(home) / ".config" / "tavix" / "screencast-restore-token";
}

std::string read_restore_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  if (!in || !std::getline(in, token)) return {};
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return plausible_token(token) ? token : std::string();
}

// `why` must not be null; it is set only when the result is false.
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
  std::filesystem::path temporary = file;
  // Same folder as the target, because rename cannot cross filesystems; the process id keeps two
  // running processes off each other's temporary file.
  temporary += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = write_all(fd, token + "\n") && ::fsync(fd) == 0;
  // Kept now because close and unlink may overwrite errno before the message is built.
  const int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    *why = "cannot write " + temporary.string() + ": " + std::strerror(saved);
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int renamed = errno;
    ::unlink(temporary.c_str());
    *why = "cannot rename " + temporary.string() + " to " + file.string() + ": " + std::strerror(renamed);
    return false;
  }
  return true;
}
