// Test hook of keyboard injection.
#pragma once

// Replaces the pause between press and release of a tap (20 ms) and the
// repeat interval (50 ms); 0 restores the default.
void set_key_pauses_for_testing(int press_release_ms, int repeat_ms);

// Keys recorded as held (one per source and key), for assertions.
int keys_held_count();
