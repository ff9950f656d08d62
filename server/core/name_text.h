// Texts that come from the network (a phone's discovery name, a page's name),
// made safe to show: a terminal acts on escape sequences and a window breaks
// lines at CR/LF, so a name could erase a line, forge what follows or hide it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How the bytes of a text are read.
enum class TextEncoding {
  gbk,   // the program's narrow texts: one byte below 0x80, else a lead byte
         // 0x81..0xFE and a trail byte 0x40..0x7E or 0x80..0xFE
  utf8,  // what a terminal or a page reads
};

// `text` with each control character replaced by '?': C0 (0x00..0x1F), DEL
// (0x7F) and, in UTF-8, C1 (U+0080..U+009F, encoded C2 80..C2 9F). Every
// character that is not a control is kept byte for byte; bytes that make no
// character are replaced too ('?' in GBK, U+FFFD in UTF-8), so the result is
// whole characters that cannot join with whatever is written after them.
// In GBK the bytes 0x80..0x9F are lead bytes of double-byte characters, never
// C1 controls, and a trail byte is never taken for a control of its own; a
// lone 0x80 is kept (the euro sign of code page 936, and of glibc's GBK).
std::string replace_control_characters(std::string_view text, TextEncoding encoding);

// The GBK replacement above, done in place: it never changes the length, so
// a line in a buffer of its own is made safe without any allocation.
void replace_control_characters_gbk(char* text, size_t size);
