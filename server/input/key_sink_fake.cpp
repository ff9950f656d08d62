#include "key_sink_fake.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<RecordedKeyEvent> g_events;

uint16_t fake_scan_code(uint16_t vk) { return recording_scan_code(vk); }

void fake_send(uint16_t vk, uint16_t scan, uint32_t flags) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(g_lock);
  g_events.push_back(RecordedKeyEvent{vk, scan, flags, now, std::this_thread::get_id()});
}

const KeySink kRecordingSink{fake_scan_code, fake_send};

}  // namespace

const KeySink& recording_key_sink() { return kRecordingSink; }

std::vector<RecordedKeyEvent> recorded_key_events() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_events;
}

void clear_recorded_key_events() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_events.clear();
}
