// The page's round-trip probe, a text message of the page's own beside its
// Live and pointer messages:
//
//   page -> PC   "ping N"     N: 0..4294967295, the page's own count
//   PC -> page   "pong N T"   the same N at once, and T, the PC's clock in
//                             milliseconds (modulo 2^32) when it answered:
//                             the clock Live frames are stamped with
//                             (live_clock.h), so the page can align its
//                             clock with the PC's
//
// The page pings about once a second. A ping with anything else in it is
// ignored without a word (a newer or broken page), as a broken Live command is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>


enum class PagePing { NotPing, Invalid, Ping };

// Reads one text message of the page; `n` is set for a valid ping.
PagePing parse_page_ping(std::string_view text, uint32_t* n);

// "pong N T" and its longest form.
constexpr size_t PAGE_PONG_MAX = sizeof("pong 4294967295 4294967295") - 1;
// Writes the answer into `out` (room for PAGE_PONG_MAX) and returns its length.
size_t write_page_pong(char* out, uint32_t n, uint32_t pc_ms);
