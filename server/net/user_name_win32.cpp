/*
 * Asks Windows for the current user's name, clearing the buffer again if that fails.
 */
#include <windows.h>

#include <cstring>

#include "user_name.h"

bool fetch_user_name(char (&name)[64]) {
  std::memset(name, 0, sizeof name);
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) {
    std::memset(name, 0, sizeof name);
    return false;
  }
  return true;
}
