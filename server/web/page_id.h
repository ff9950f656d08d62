// The id a page's tab gives itself: `&id=PAGEID` on its WebSocket address,
// kept by the tab across its reconnects (the page makes 22 base64url
// characters from 16 random bytes). It lets a player who dropped out come
// back to the same number and pad. It proves nothing: anyone with the page's
// key may send any id, and the key already lets them play.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t PAGE_ID_MIN_LENGTH = 16;
constexpr size_t PAGE_ID_MAX_LENGTH = 64;

// The page's id in a request target ("/ws?t=...&id=..."): 16..64 characters
// of A-Z a-z 0-9 '_' '-'. Empty when absent or anything else, which counts
// as a page without an id.
std::string page_id_of(std::string_view target);
