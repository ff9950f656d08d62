#include "input_handlers.h"

#include "dispatcher.h"
#include "input_source.h"
#include "key_injection.h"
#include "pad_forwarding.h"
#include "wire.h"

namespace {

// A source that went away leaves nothing held: no key, no repeat, and (when
// it was the last to drive it) no button or axis of the pad.
void end_input_of(InputSource source) {
  end_keys_of(source);
  release_pad_of(source);
}

}  // namespace

void install_input_handlers() {
  set_message_handler(MSG_TYPE_KEY, handle_key_message);
  set_message_handler(MSG_TYPE_PAD, handle_pad_message);
  set_input_source_end_handler(end_input_of);
}
