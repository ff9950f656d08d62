#include "key_injection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

std::atomic<int> g_repeat_threads{0};
std::atomic<const KeySink*> g_sink{nullptr};

// Takes one of the MAX_KEY_REPEAT_THREADS slots; false when all are taken.
bool reserve_repeat_slot() {
  int running = g_repeat_threads.load();
  do {
    if (running >= MAX_KEY_REPEAT_THREADS) return false;
  } while (!g_repeat_threads.compare_exchange_weak(running, running + 1));
  return true;
}

void start_repeat(const KeyMessagePayload& message) {
  if (!reserve_repeat_slot()) {
    std::printf("keyboard repeat ignored: %d repeat threads already running\n", MAX_KEY_REPEAT_THREADS);
    std::fflush(stdout);
    return;
  }
  key_repeat_active.store(true);
  std::unique_ptr<KeyMessagePayload> record(new (std::nothrow) KeyMessagePayload(message));
  if (!record) {
    g_repeat_threads.fetch_sub(1);
    return;
  }
  try {
    std::thread(key_repeat_thread, record.get()).detach();
    record.release();  // the thread owns it now
  } catch (const std::system_error&) {
    g_repeat_threads.fetch_sub(1);
    std::printf("keyboard repeat thread could not be started\n");
    std::fflush(stdout);
  }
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
    key_repeat_active.store(false);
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

int key_repeat_thread(KeyMessagePayload* record) {
  record->keyFlags &= ~KEY_REPEAT_START;
  while (key_repeat_active.load()) {
    handle_key_message(reinterpret_cast<uint8_t*>(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(g_repeat_interval_ms.load()));
  }
  delete record;
  g_repeat_threads.fetch_sub(1);
  return 0;
}
