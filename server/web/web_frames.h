// One WebSocket message from the page, taken as one control-connection frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service_context.h"
#include "wire.h"

enum class WebFrameOutcome {
  Rejected,    // not exactly one valid frame: logged like the control connection does
  Handled,     // dispatched (or an empty body); nothing to send back
  Reply,       // `reply` holds a 1056-byte frame to send back as one message
};

// Applies the control connection's rules to `message` (header, magic, body
// length, and a message that holds exactly the one frame its header announces),
// dispatches the body and builds the reply frame when the dispatcher asks for one.
WebFrameOutcome handle_web_frame(const uint8_t* message, size_t size, MessageDispatcher dispatcher,
                                 uint8_t (&reply)[REPLY_FRAME_SIZE]);
