// Text in the ANSI code page (the program's log and names are GBK) made
// wide for the window; below the dialogs that show it.
#pragma once

#include <string>

// ANSI code page to UTF-16; empty for null.
std::wstring ansi_to_wide(const char* text);
