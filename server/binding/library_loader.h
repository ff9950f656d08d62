// Platform layer of the binding: load a library file, look up a name, unload.
#pragma once

#include <string>

// The file bind_library loads when no test replaced it.
std::string default_library_file();
// nullptr when the file cannot be loaded.
void* library_load(const std::string& file);
// nullptr when the library has no export of that name.
void* library_symbol(void* module, const char* name);
void library_unload(void* module);
