#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config_folder.h"
#include "trust_file.h"

std::filesystem::path default_trust_file() {
  const std::filesystem::path folder = config_folder();
  if (folder.empty()) return {};
  return folder / "trusted-phones";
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
