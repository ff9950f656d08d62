// Keyboard injection: a phone's KeyMessage becomes key presses and releases
// on the desktop, with auto-repeat on threads of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "input_source.h"
#include "wire.h"

// payload: the KeyMessage payload in host form (body offset 2, unaligned).
// A tap waits between its press and release on the calling thread, unless a
// KeyPacer is in scope there (key_pacer.h), which takes the message instead.
void handle_key_message(uint8_t* payload);

// What a key message does, past the diagnostic line; but a tap (KEY_DOWN |
// KEY_UP exactly) only presses, and true says that its release is owed: the
// caller sends it with release_tapped_key once the pause has passed.
bool act_on_key_message(const KeyMessagePayload& message);
void release_tapped_key(const KeyMessagePayload& message);
// The pause between a tap's press and its release, in ms (20).
int key_tap_pause_ms();

// Thread routine of one auto-repeat: replays `record` while `running` is
// set, then releases the key if its passes left it down; owns `record` and
// frees it. Returns 0.
int key_repeat_thread(KeyMessagePayload* record, const std::atomic<bool>& running);

// Set while a repeat runs that no stop has ended yet. A stop request ends
// the repeats of its sender running at that moment (a page's its own; the
// phone's, over any connection or channel, every repeat no page started); a
// start never revives one.
extern std::atomic<bool> key_repeat_active;

// Ends the repeats that messages of `owner` started (its connection or page
// went away).
void end_key_repeats_of(InputSource owner);
// Releases every key that `owner` pressed and nobody has released since,
// unless another source holds the same key.
void release_keys_of(InputSource owner);
// Both, for a source that went away: nothing it pressed stays down and none
// of its repeats goes on. A repeat's own key goes up when the repeat ends.
void end_keys_of(InputSource owner);

// At most this many repeat threads run at once; a phone cannot start more.
constexpr int MAX_KEY_REPEAT_THREADS = 8;
// Repeat threads started and not yet ended.
int key_repeat_threads_running();
