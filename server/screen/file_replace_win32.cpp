#include "file_replace.h"

#include <windows.h>

// The C library's rename refuses an existing target on Windows. The names are
// narrow texts in the ANSI code page, as the C library's fopen takes them.
bool rename_replacing(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
