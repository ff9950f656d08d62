// The operating system's cryptographic random generator.
#pragma once

#include <cstddef>

// Fills `buffer` completely; false when the system could not.
bool fill_secure_random(void* buffer, size_t size);
