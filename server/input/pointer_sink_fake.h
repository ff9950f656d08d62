// A pointer sink that injects nothing and keeps every call it is given, so
// tests can check what a page's messages did, in order.
#pragma once

#include <string>
#include <vector>

#include "pointer_sink.h"

struct RecordedPointerEvent {
  enum class Kind { Move, MoveTo, Button, Wheel };
  Kind kind;
  int a;  // dx, x, button number or wheel dx
  int b;  // dy, y, 1 for down / 0 for up, or wheel dy
  bool operator==(const RecordedPointerEvent& other) const {
    return kind == other.kind && a == other.a && b == other.b;
  }
};

const PointerSink& recording_pointer_sink();
std::vector<RecordedPointerEvent> recorded_pointer_events();
void clear_recorded_pointer_events();
// "move 3 -4", "at 0 65535", "button 1 down", "wheel 0 120": for messages.
std::string pointer_event_text(const RecordedPointerEvent& event);
