// Who sent the message being handled: a control connection, a browser page,
// or the datagram channel. Handlers read it to tie state they start (a key
// repeat) to its sender, so that the state ends when the sender goes away.
#pragma once

#include <cstdint>

using InputSource = uint64_t;

// Messages handled outside any connection (tests, fuzzers, repeat threads).
constexpr InputSource NO_INPUT_SOURCE = 0;
// Every datagram sender: a datagram names no connection, and its phone is
// the one that holds the control connection.
constexpr InputSource DATAGRAM_INPUT_SOURCE = 1;

// A source no other connection or page has had in this process.
InputSource new_input_source();
// The same for a browser page. Pages are players of their own: what one page
// asks (a repeat stop) never reaches another's state, while the phone's
// control connection and its datagrams act as one phone.
InputSource new_page_input_source();
bool is_page_input_source(InputSource source);

// The source of the message this thread is handling.
InputSource current_input_source();

// Sets this thread's source for the lifetime of the scope.
class InputSourceScope {
 public:
  explicit InputSourceScope(InputSource source);
  ~InputSourceScope();
  InputSourceScope(const InputSourceScope&) = delete;
  InputSourceScope& operator=(const InputSourceScope&) = delete;

 private:
  InputSource previous_;
};

// Told when a source has gone away; the input handlers enter one at start-up.
using InputSourceEndHandler = void (*)(InputSource source);
void set_input_source_end_handler(InputSourceEndHandler handler);

// Reports that `source` is gone (its connection closed, its page left).
void end_input_source(InputSource source);
