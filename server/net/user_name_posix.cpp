/*
 * Looks up the effective user's name in the password database and copies it whole or not at all.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "user_name.h"

bool fetch_user_name(char (&name)[64]) {
  std::memset(name, 0, sizeof name);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> scratch(16384);
  if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || !found)
    return false;
  size_t n = std::strlen(found->pw_name);
  // Up to 63 characters fit; the memset supplied the terminator.
  if (n + 1 > sizeof name) return false;
  std::memcpy(name, found->pw_name, n);
  return true;
}
