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

// The page's rename while it is connected: the text message "name NEWNAME",
// NEWNAME being the rest of the message in UTF-8 (the page allows 32
// characters). False when `text` is no rename. Otherwise `narrow` gets the
// new name as page_name_to_narrow makes it, or is left empty when the name
// is to be ignored: empty, nothing but blanks and control characters, or
// broken UTF-8.
bool parse_page_rename(std::string_view text, std::string* narrow);

// One code point in the narrow code page: the byte count written to `out`
// (1..4), or 0 when the code page has no such character.
int encode_narrow(uint32_t code_point, char (&out)[4]);
