#include "pointer_sink_fake.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<RecordedPointerEvent> g_events;

void record(RecordedPointerEvent::Kind kind, int a, int b) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_events.push_back(RecordedPointerEvent{kind, a, b});
}

void fake_move(int dx, int dy) { record(RecordedPointerEvent::Kind::Move, dx, dy); }
void fake_move_to(int x, int y) { record(RecordedPointerEvent::Kind::MoveTo, x, y); }
void fake_button(int button, bool down) { record(RecordedPointerEvent::Kind::Button, button, down ? 1 : 0); }
void fake_wheel(int dx, int dy) { record(RecordedPointerEvent::Kind::Wheel, dx, dy); }

const PointerSink kRecordingSink{fake_move, fake_move_to, fake_button, fake_wheel};

}  // namespace

const PointerSink& recording_pointer_sink() { return kRecordingSink; }

std::vector<RecordedPointerEvent> recorded_pointer_events() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_events;
}

void clear_recorded_pointer_events() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_events.clear();
}

std::string pointer_event_text(const RecordedPointerEvent& event) {
  const std::string a = std::to_string(event.a), b = std::to_string(event.b);
  switch (event.kind) {
    case RecordedPointerEvent::Kind::Move:
      return "move " + a + " " + b;
    case RecordedPointerEvent::Kind::MoveTo:
      return "at " + a + " " + b;
    case RecordedPointerEvent::Kind::Button:
      return "button " + a + (event.b ? " down" : " up");
    case RecordedPointerEvent::Kind::Wheel:
      return "wheel " + a + " " + b;
  }
  return "?";
}
