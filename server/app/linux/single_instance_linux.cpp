#include "single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <algorithm>
#include <cstring>

bool take_single_instance_lock(const std::string& name) {
  // An abstract socket name: released by the kernel when the process ends.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot check: do not keep the user from running
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string key = name + "." + std::to_string(::getuid());
  size_t n = std::min(key.size(), sizeof address.sun_path - 2);
  std::memcpy(address.sun_path + 1, key.data(), n);
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // fd stays open until the process ends
}
