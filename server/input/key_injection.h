// Keyboard injection: a phone's KeyMessage becomes key presses and releases
// on the desktop, with auto-repeat on threads of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "wire.h"

// payload: the KeyMessage payload in host form (body offset 2, unaligned).
void handle_key_message(uint8_t* payload);

// Thread routine of one auto-repeat; owns `record` and frees it. Returns 0.
int key_repeat_thread(KeyMessagePayload* record);

// Set by a repeat start, cleared by a repeat stop; read by the repeat threads.
extern std::atomic<bool> key_repeat_active;

// At most this many repeat threads run at once; a phone cannot start more.
constexpr int MAX_KEY_REPEAT_THREADS = 8;
// Repeat threads started and not yet ended.
int key_repeat_threads_running();
