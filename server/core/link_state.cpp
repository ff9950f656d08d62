#include "link_state.h"

#include <atomic>

namespace {
std::atomic<LinkStateSink> g_link_sink{nullptr};
}

void set_link_state_sink(LinkStateSink sink) { g_link_sink.store(sink); }

int notify_link_state(int code, const char* text) {
  if (LinkStateSink sink = g_link_sink.load()) sink(code, text);
  return 0;
}
