#include "input_handlers.h"

#include "dispatcher.h"
#include "input_source.h"
#include "key_injection.h"
#include "pad_forwarding.h"
#include "picture_transfer.h"
#include "wire.h"

void install_input_handlers() {
  set_message_handler(MSG_TYPE_KEY, handle_key_message);
  set_message_handler(MSG_TYPE_PAD, handle_pad_message);
  set_message_handler(MSG_TYPE_PICTURE, handle_picture_message);
  set_input_source_end_handler(end_key_repeats_of);
}
