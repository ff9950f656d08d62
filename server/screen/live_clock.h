// The clock Live frames are stamped with, which the page's pongs also carry
// (server/web/page_ping.h), so that a page can tell a frame's age on its own
// clock.
#pragma once

#include <cstdint>

// The PC's clock as the page sees it: milliseconds of the monotonic clock,
// modulo 2^32 (the page takes differences modulo 2^32).
uint32_t page_clock_ms();
