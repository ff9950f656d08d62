#include "link_state.h"

#include <atomic>
#include <string>

#include "name_text.h"

namespace {
std::atomic<LinkStateSink> g_link_sink{nullptr};
}

void set_link_state_sink(LinkStateSink sink) { g_link_sink.store(sink); }

int notify_link_state(int code, const char* text) {
  LinkStateSink sink = g_link_sink.load();
  if (!sink) return 0;
  if (!text) {
    sink(code, nullptr);
    return 0;
  }
  // The text is a name from the network (a narrow text, like the log's);
  // every front end shows it, so it is cleaned once here rather than in each.
  const std::string shown = replace_control_characters(text, TextEncoding::gbk);
  sink(code, shown.c_str());
  return 0;
}
