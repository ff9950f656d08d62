// Test hooks of the library binding.
#pragma once

#include "library_binding.h"

// Replaces the library file that bind_library loads (UTF-8 path); nullptr
// restores the default.
void set_library_file_for_testing(const char* path);

// Binds entries that are plain functions of the test, with no library file
// behind them; unbind_library empties them as it would a loaded library.
void bind_library_for_testing(VexonStartFn start, VexonExitFn exit, VexonPostBtnFn post_btn,
                              VexonPostMultiFn post_multi);

// Adds the additions' entries of `additions` (its other entries are not
// read) to what bind_library_for_testing bound.
void bind_pad_additions_for_testing(const LibraryBinding& additions);

// A copy of the process-wide record, for assertions.
LibraryBinding library_binding_snapshot();
