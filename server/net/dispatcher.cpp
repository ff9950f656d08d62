#include "dispatcher.h"

#include <atomic>
#include <cstring>

#include "wire.h"

namespace {

struct Route {
  uint16_t type;
  std::atomic<MessageHandler> handler;
};

// Rows for the three message kinds the program acts on; the input handlers
// enter themselves at start-up.
Route g_routes[] = {
    {MSG_TYPE_KEY, {nullptr}},
    {MSG_TYPE_PAD, {nullptr}},
    {MSG_TYPE_PICTURE, {nullptr}},
};

Route* find_route(uint16_t type) {
  for (auto& r : g_routes)
    if (r.type == type) return &r;
  return nullptr;
}

}  // namespace

void set_message_handler(uint16_t type, MessageHandler handler) {
  if (Route* r = find_route(type)) r->handler.store(handler);
}

int32_t dispatch_message_body(uint8_t* body) {
  uint16_t type;
  std::memcpy(&type, body, 2);
  if (Route* r = find_route(type)) {
    if (MessageHandler h = r->handler.load()) h(body + 2);
  }
  return type == MSG_TYPE_PICTURE ? 1 : 0;
}
