#include "key_injection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "key_injection_testing.h"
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

// Tells the repeats running now (all, or those of one owner) to end.
void stop_repeats(bool all, InputSource owner) {
  std::lock_guard<std::mutex> lock(g_repeat_lock);
  for (RepeatSlot& slot : g_repeat_slots)
    if (slot.used && (all || slot.owner == owner)) slot.running.store(false);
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
  const uint16_t key_code = message.keyCode;
  const uint32_t key_flags = message.keyFlags;

  std::printf("keyboard msg received, key code:%u, flags:%d\n", unsigned(key_code), int(key_flags));
  std::fflush(stdout);

  if (key_flags & KEY_REPEAT_START) {
    start_repeat(message);
    return;
  }
  if (key_flags & KEY_REPEAT_STOP) {
    stop_repeats(true, NO_INPUT_SOURCE);
    return;
  }

  const KeySink& sink = current_key_sink();
  const uint16_t scan = sink.scan_code(key_code);
  // Without the extended bit the record also carries KEYEVENTF_UNICODE (12,
  // not plain 8); Windows ignores it when wVk is set, and phones rely on it.
  uint32_t flags = (key_flags & KEY_EXTENDED) ? (KEY_EVENT_SCANCODE | KEY_EVENT_EXTENDEDKEY)
                                              : (KEY_EVENT_SCANCODE | KEY_EVENT_UNICODE);
  if (key_flags & KEY_DOWN) sink.send(key_code, scan, flags);
  if (key_flags & KEY_UP) {
    flags |= KEY_EVENT_KEYUP;
    // A tap: give the focused program time to see the key held.
    if (key_flags == (KEY_DOWN | KEY_UP))
      std::this_thread::sleep_for(std::chrono::milliseconds(g_press_release_pause_ms.load()));
    sink.send(key_code, scan, flags);
  }
}

int key_repeat_thread(KeyMessagePayload* record, const std::atomic<bool>& running) {
  record->keyFlags &= ~KEY_REPEAT_START;
  while (running.load()) {
    handle_key_message(reinterpret_cast<uint8_t*>(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(g_repeat_interval_ms.load()));
  }
  delete record;
  return 0;
}

void end_key_repeats_of(InputSource owner) {
  if (owner != NO_INPUT_SOURCE) stop_repeats(false, owner);
}
