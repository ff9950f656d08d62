// A key sink that injects nothing and keeps every event it is given, with the
// time it arrived, so tests can check order, counts and pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "key_sink.h"

struct RecordedKeyEvent {
  uint16_t vk;
  uint16_t scan;
  uint32_t flags;  // the dwFlags word
  std::chrono::steady_clock::time_point at;
  std::thread::id thread;  // the thread that injected it
};

const KeySink& recording_key_sink();
std::vector<RecordedKeyEvent> recorded_key_events();
void clear_recorded_key_events();

// The scan code the recording sink reports for `vk` (distinct from vk, so a
// test sees that the handler asked for it).
constexpr uint16_t recording_scan_code(uint16_t vk) { return static_cast<uint16_t>(vk + 0x100); }
