// The one MessageDispatcher: routes every received body (host form) to the
// handler of its type and tells the channel whether a reply is due.
#pragma once

#include <cstdint>

// Handler of one message type: gets the payload (body offset 2) in host form.
// The picture handler rewrites the payload in place into its reply.
using MessageHandler = void (*)(uint8_t* payload);

// Enters a handler for `type` into the routing table (types 3, 4 and 6 have
// rows; other types are never routed). nullptr empties the row.
void set_message_handler(uint16_t type, MessageHandler handler);

// body: a 1044-byte buffer holding a body in host form.
// Returns 1 when the buffer now holds a reply to send (type 6), else 0.
int32_t dispatch_message_body(uint8_t* body);
