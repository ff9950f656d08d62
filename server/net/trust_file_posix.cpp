#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "trust_file.h"

std::filesystem::path default_trust_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (config && config[0] == '/') return std::filesystem::path(config) / "tavix" / "trusted-phones";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::filesystem::path(home) / ".config" / "tavix" / "trusted-phones";
}

// flock, not fcntl: its lock belongs to the open file, so two threads of one
// process exclude each other as two processes do.
TrustFileLock::TrustFileLock(const std::filesystem::path& path) {
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  handle_ = fd;
  int result;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  held_ = result == 0;
}

TrustFileLock::~TrustFileLock() {
  // Closing the descriptor lets go of the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  return temporary;
}
