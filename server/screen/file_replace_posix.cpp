#include "file_replace.h"

#include <cstdio>

// rename(2) replaces the target atomically.
bool rename_replacing(const char* from, const char* to) { return std::rename(from, to) == 0; }
