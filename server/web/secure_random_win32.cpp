#include "secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdint>

bool fill_secure_random(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ULONG part = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return false;
    out += part;
    size -= part;
  }
  return true;
}
