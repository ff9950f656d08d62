/*
 * Cuts the steady clock's milliseconds to 32 bits, which wrap after about 49.7 days.
 */
#include "live_clock.h"

#include <chrono>

uint32_t page_clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint32_t(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}
