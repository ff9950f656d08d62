#include "input_source.h"

#include <atomic>

namespace {

// Page sources carry the top bit; the numbers below it are never used up.
constexpr InputSource kPageSourceBit = InputSource{1} << 63;

std::atomic<InputSource> g_next_source{DATAGRAM_INPUT_SOURCE + 1};
std::atomic<InputSourceEndHandler> g_end_handler{nullptr};
thread_local InputSource t_current = NO_INPUT_SOURCE;

}  // namespace

InputSource new_input_source() { return g_next_source.fetch_add(1); }

InputSource new_page_input_source() { return g_next_source.fetch_add(1) | kPageSourceBit; }

bool is_page_input_source(InputSource source) { return (source & kPageSourceBit) != 0; }

InputSource current_input_source() { return t_current; }

InputSourceScope::InputSourceScope(InputSource source) : previous_(t_current) { t_current = source; }

InputSourceScope::~InputSourceScope() { t_current = previous_; }

void set_input_source_end_handler(InputSourceEndHandler handler) { g_end_handler.store(handler); }

void end_input_source(InputSource source) {
  if (InputSourceEndHandler handler = g_end_handler.load()) handler(source);
}
