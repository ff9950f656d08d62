#include "input_handlers.h"

#include "dispatcher.h"
#include "wire.h"

#if HAVE_TAVIX_KEYBOARD
#include "key_injection.h"
#endif
#if HAVE_TAVIX_PAD
#include "pad_forwarding.h"
#endif
#if HAVE_TAVIX_PICTURE
#include "picture_transfer.h"
#endif

void install_input_handlers() {
#if HAVE_TAVIX_KEYBOARD
  set_message_handler(MSG_TYPE_KEY, handle_key_message);
#endif
#if HAVE_TAVIX_PAD
  set_message_handler(MSG_TYPE_PAD, handle_pad_message);
#endif
#if HAVE_TAVIX_PICTURE
  set_message_handler(MSG_TYPE_PICTURE, handle_picture_message);
#endif
}
