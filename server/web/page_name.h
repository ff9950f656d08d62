// The name a page gives for its device, turned into the program's narrow
// text (the ANSI code page on Windows, GBK elsewhere) as a phone's name is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// At most 63 bytes, no control characters; a character the narrow code page
// lacks becomes '?', broken UTF-8 becomes '?', and an empty name becomes
// "网页" so the window always has something to show.
std::string page_name_to_narrow(std::string_view utf8);

// One code point in the narrow code page: the byte count written to `out`
// (1..4), or 0 when the code page has no such character.
int encode_narrow(uint32_t code_point, char (&out)[4]);
