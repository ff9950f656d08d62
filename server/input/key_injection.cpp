#include "key_injection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "key_injection_testing.h"
#include "key_pacer.h"
#include "key_sink.h"

std::atomic<bool> key_repeat_active{false};

namespace {

constexpr int kPressReleasePauseMs = 20;
constexpr int kRepeatIntervalMs = 50;

std::atomic<int> g_press_release_pause_ms{kPressReleasePauseMs};
std::atomic<int> g_repeat_interval_ms{kRepeatIntervalMs};

std::atomic<const KeySink*> g_sink{nullptr};

// One running repeat thread. Each has a flag of its own: a stop clears the
// flags of the repeats running at that moment, and a later start takes a
// free slot, so it can never revive a repeat that was told to end (a shared
// flag would be set again by any start within the stopped thread's pause).
struct RepeatSlot {
  bool used = false;                    // under g_repeat_lock
  InputSource owner = NO_INPUT_SOURCE;  // under g_repeat_lock
  std::atomic<bool> running{false};
};

std::mutex g_repeat_lock;
RepeatSlot g_repeat_slots[MAX_KEY_REPEAT_THREADS];
std::atomic<int> g_repeat_threads{0};

// Keys pressed and not yet released, with the source that pressed them, so
// that a source that goes away leaves nothing held. A key is named as the
// phone names it: its virtual-key code and the extended flag. Any release of
// a key takes it from every holder (the desktop has one such key), and a
// release at a source's end goes out only when no other source holds the
// key. The sink is called under the same lock, so that no press can slip in
// between a release and the record that says the key is up.
struct HeldKey {
  InputSource source;
  uint16_t vk;
  bool extended;
};

std::mutex g_held_lock;
std::vector<HeldKey> g_held;  // under g_held_lock; a few entries at most

bool same_key(const HeldKey& held, uint16_t vk, bool extended) { return held.vk == vk && held.extended == extended; }

bool held_by_anyone_locked(uint16_t vk, bool extended) {
  return std::any_of(g_held.begin(), g_held.end(), [&](const HeldKey& h) { return same_key(h, vk, extended); });
}

// The dwFlags word of the phone's own press or release of the key.
uint32_t record_flags(bool extended, bool release) {
  // Without the extended bit the record also carries KEYEVENTF_UNICODE (12,
  // not plain 8); Windows ignores it when wVk is set, and phones rely on it.
  uint32_t flags = extended ? (KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDEDKEY) : (KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE);
  return release ? flags | KEY_EVENT_KEYUP : flags;
}

void send_release_locked(uint16_t vk, bool extended) {
  const KeySink& sink = current_key_sink();
  sink.send(vk, sink.scan_code(vk), record_flags(extended, true));
}

void inject_press(uint16_t vk, uint16_t scan, bool extended) {
  const InputSource source = current_input_source();
  std::lock_guard<std::mutex> lock(g_held_lock);
  current_key_sink().send(vk, scan, record_flags(extended, false));
  const bool known = std::any_of(g_held.begin(), g_held.end(), [&](const HeldKey& h) {
    return h.source == source && same_key(h, vk, extended);
  });
  if (!known) {
    try {
      g_held.push_back(HeldKey{source, vk, extended});
    } catch (const std::bad_alloc&) {
      // Unrecorded, the key would outlive its source: take it back up.
      current_key_sink().send(vk, scan, record_flags(extended, true));
    }
  }
}

void inject_release(uint16_t vk, uint16_t scan, bool extended) {
  std::lock_guard<std::mutex> lock(g_held_lock);
  current_key_sink().send(vk, scan, record_flags(extended, true));
  g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [&](const HeldKey& h) { return same_key(h, vk, extended); }),
               g_held.end());
}

// Releases the key `owner` holds, unless another source holds it too.
void release_held_key(InputSource owner, uint16_t vk, bool extended) {
  std::lock_guard<std::mutex> lock(g_held_lock);
  const auto mine = std::find_if(g_held.begin(), g_held.end(), [&](const HeldKey& h) {
    return h.source == owner && same_key(h, vk, extended);
  });
  if (mine == g_held.end()) return;  // released already
  g_held.erase(mine);
  if (!held_by_anyone_locked(vk, extended)) send_release_locked(vk, extended);
}

// key_repeat_active tells whether any repeat has not been told to end.
void refresh_repeat_flag_locked() {
  bool any = false;
  for (const RepeatSlot& slot : g_repeat_slots) any = any || (slot.used && slot.running.load());
  key_repeat_active.store(any);
}

// Takes a free slot for a new repeat of `owner`; -1 when all are taken.
int reserve_repeat_slot(InputSource owner) {
  std::lock_guard<std::mutex> lock(g_repeat_lock);
  for (int i = 0; i < MAX_KEY_REPEAT_THREADS; ++i) {
    RepeatSlot& slot = g_repeat_slots[i];
    if (slot.used) continue;
    slot.used = true;
    slot.owner = owner;
    slot.running.store(true);
    g_repeat_threads.fetch_add(1);
    key_repeat_active.store(true);
    return i;
  }
  return -1;
}

void free_repeat_slot(int index) {
  std::lock_guard<std::mutex> lock(g_repeat_lock);
  g_repeat_slots[index].used = false;
  g_repeat_slots[index].running.store(false);
  g_repeat_threads.fetch_sub(1);
  refresh_repeat_flag_locked();
}

// Whose repeats a stop request from `sender` ends: a page's ends that page's
// only, so one player letting go of a key never ends another's held key. The
// phone may start a repeat on its control connection and stop it with a
// datagram, so a stop from anything but a page ends every repeat that no
// page started.
bool stop_reaches(InputSource sender, InputSource owner) {
  if (is_page_input_source(sender)) return owner == sender;
  return !is_page_input_source(owner);
}

// Tells the repeats running now that a stop from `sender` reaches to end.
void stop_repeats_for_stop_from(InputSource sender) {
  std::lock_guard<std::mutex> lock(g_repeat_lock);
  for (RepeatSlot& slot : g_repeat_slots)
    if (slot.used && stop_reaches(sender, slot.owner)) slot.running.store(false);
  refresh_repeat_flag_locked();
}

// Tells the repeats of `owner` running now to end (the owner went away).
void stop_repeats_of(InputSource owner) {
  std::lock_guard<std::mutex> lock(g_repeat_lock);
  for (RepeatSlot& slot : g_repeat_slots)
    if (slot.used && slot.owner == owner) slot.running.store(false);
  refresh_repeat_flag_locked();
}

void repeat_thread_main(KeyMessagePayload* record, int slot);

void start_repeat(const KeyMessagePayload& message) {
  const int slot = reserve_repeat_slot(current_input_source());
  if (slot < 0) {
    std::printf("keyboard repeat ignored: %d repeat threads already running\n", MAX_KEY_REPEAT_THREADS);
    std::fflush(stdout);
    return;
  }
  std::unique_ptr<KeyMessagePayload> record(new (std::nothrow) KeyMessagePayload(message));
  if (!record) {
    free_repeat_slot(slot);
    return;
  }
  try {
    std::thread(repeat_thread_main, record.get(), slot).detach();
    record.release();  // the thread owns it now
  } catch (const std::system_error&) {
    free_repeat_slot(slot);
    std::printf("keyboard repeat thread could not be started\n");
    std::fflush(stdout);
  }
}

void repeat_thread_main(KeyMessagePayload* record, int slot) {
  InputSource owner;
  {
    std::lock_guard<std::mutex> lock(g_repeat_lock);
    owner = g_repeat_slots[slot].owner;
  }
  // The repeat's presses are its owner's: they end with the owner.
  InputSourceScope sender(owner);
  key_repeat_thread(record, g_repeat_slots[slot].running);
  free_repeat_slot(slot);
}

}  // namespace

void set_key_sink(const KeySink* sink) { g_sink.store(sink); }

const KeySink& current_key_sink() {
  const KeySink* sink = g_sink.load();
  return sink ? *sink : platform_key_sink();
}

void set_key_pauses_for_testing(int press_release_ms, int repeat_ms) {
  g_press_release_pause_ms.store(press_release_ms > 0 ? press_release_ms : kPressReleasePauseMs);
  g_repeat_interval_ms.store(repeat_ms > 0 ? repeat_ms : kRepeatIntervalMs);
}

int key_repeat_threads_running() { return g_repeat_threads.load(); }

void handle_key_message(uint8_t* payload) {
  KeyMessagePayload message;
  std::memcpy(&message, payload, sizeof message);

  std::printf("keyboard msg received, key code:%u, flags:%d\n", unsigned(message.keyCode), int(message.keyFlags));
  std::fflush(stdout);

  if (KeyPacer* pacer = current_key_pacer()) {
    pacer->submit(message);
    return;
  }
  if (!act_on_key_message(message)) return;
  // A tap: give the focused program time to see the key held.
  std::this_thread::sleep_for(std::chrono::milliseconds(g_press_release_pause_ms.load()));
  release_tapped_key(message);
}

bool act_on_key_message(const KeyMessagePayload& message) {
  const uint16_t key_code = message.keyCode;
  const uint32_t key_flags = message.keyFlags;
  if (key_flags & KEY_REPEAT_START) {
    start_repeat(message);
    return false;
  }
  if (key_flags & KEY_REPEAT_STOP) {
    stop_repeats_for_stop_from(current_input_source());
    return false;
  }

  const KeySink& sink = current_key_sink();
  const uint16_t scan = sink.scan_code(key_code);
  const bool extended = (key_flags & KEY_EXTENDED) != 0;
  if (key_flags & KEY_DOWN) inject_press(key_code, scan, extended);
  if (key_flags & KEY_UP) {
    // Only the exact word of a tap pauses between press and release.
    if (key_flags == (KEY_DOWN | KEY_UP)) return true;
    inject_release(key_code, scan, extended);
  }
  return false;
}

void release_tapped_key(const KeyMessagePayload& message) {
  const uint16_t scan = current_key_sink().scan_code(message.keyCode);
  inject_release(message.keyCode, scan, (message.keyFlags & KEY_EXTENDED) != 0);
}

int key_tap_pause_ms() { return g_press_release_pause_ms.load(); }

int key_repeat_thread(KeyMessagePayload* record, const std::atomic<bool>& running) {
  record->keyFlags &= ~KEY_REPEAT_START;
  // A pass that presses without releasing leaves the key down; the stop
  // takes it back up, so the desktop's own repeat (or a game's "held")
  // ends with the repeat.
  const uint32_t flags = record->keyFlags;
  const bool leaves_key_down = (flags & KEY_DOWN) && !(flags & (KEY_UP | KEY_REPEAT_STOP));
  while (running.load()) {
    handle_key_message(reinterpret_cast<uint8_t*>(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(g_repeat_interval_ms.load()));
  }
  if (leaves_key_down) release_held_key(current_input_source(), record->keyCode, (flags & KEY_EXTENDED) != 0);
  delete record;
  return 0;
}

void end_key_repeats_of(InputSource owner) {
  if (owner != NO_INPUT_SOURCE) stop_repeats_of(owner);
}

void release_keys_of(InputSource owner) {
  if (owner == NO_INPUT_SOURCE) return;
  std::lock_guard<std::mutex> lock(g_held_lock);
  for (size_t i = 0; i < g_held.size();) {
    if (g_held[i].source != owner) {
      ++i;
      continue;
    }
    const HeldKey key = g_held[i];
    g_held.erase(g_held.begin() + static_cast<std::ptrdiff_t>(i));
    if (!held_by_anyone_locked(key.vk, key.extended)) send_release_locked(key.vk, key.extended);
  }
}

void end_keys_of(InputSource owner) {
  // Repeats first: a pass already under way may press once more, and then
  // its thread takes that press back up as it ends.
  end_key_repeats_of(owner);
  release_keys_of(owner);
}

int keys_held_count() {
  std::lock_guard<std::mutex> lock(g_held_lock);
  return static_cast<int>(g_held.size());
}
