// What a browser sends: a WebSocket message taken as one frame, and a request
// target with its token and page name.
//
// Input: the message bytes; the same bytes are also read as a request target.
//
// Checked: a message is dispatched exactly when it is one whole frame (header
// with the magic, an announced length up to 1044 that the message holds
// exactly, a non-empty body), and then with the body's bytes in host form and
// zeros after them; a reply is a 1056-byte frame with the reply header. From
// the target: the token matches only itself; query values lie inside the
// target; the decoded page name fits the 64-byte name field with its
// terminator, holds no control character and is never empty. As a Live
// command (a text message): only text beginning with the word "live" is
// one; a "live on" holds a width of 16..16384 and a quality of 1..100. As a
// pointer message: only text beginning with the word "pointer" is one; its
// fields are in range, and a page's messages reach the sink only as valid
// commands, with every button it pressed let go when it goes. As a ping: only
// text beginning with the word "ping" is one, and the answer to a valid one
// is "pong", its number written back as read, and a clock, within
// PAGE_PONG_MAX.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "live_view.h"
#include "fuzz_support.h"
#include "page_name.h"
#include "page_ping.h"
#include "pointer_messages.h"
#include "web_frames.h"
#include "web_token.h"
#include "wire.h"

namespace {

int g_dispatched = 0;
uint8_t g_body[MAX_BODY_LENGTH];

int32_t recording_dispatcher(uint8_t* body) {
  ++g_dispatched;
  std::memcpy(g_body, body, MAX_BODY_LENGTH);
  uint16_t type;
  std::memcpy(&type, body, 2);
  return type == MSG_TYPE_PICTURE ? 1 : 0;
}

// Buttons the page's messages hold down now, as the recording sink below sees them.
int g_buttons_down = 0;
void count_move(int, int) {}
void count_button(int, bool down) { g_buttons_down += down ? 1 : -1; }
const PointerSink kCountingSink{count_move, count_move, count_button, count_move};

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_program_sinks();
  set_pointer_sink(&kCountingSink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_dispatched = 0;
  uint8_t reply[REPLY_FRAME_SIZE];
  const WebFrameOutcome outcome = handle_web_frame(data, size, recording_dispatcher, reply);

  const bool whole_frame = size >= PACKET_HEADER_SIZE && load_be32(data) == PACKET_MAGIC &&
                           load_be32(data + 4) <= MAX_BODY_LENGTH && size - PACKET_HEADER_SIZE == load_be32(data + 4);
  const size_t body_length = size - PACKET_HEADER_SIZE;
  FUZZ_CHECK((outcome == WebFrameOutcome::Rejected) == !whole_frame);
  FUZZ_CHECK(g_dispatched == (whole_frame && body_length > 0 ? 1 : 0));
  if (g_dispatched) {
    uint8_t expected[MAX_BODY_LENGTH] = {};
    std::memcpy(expected, data + PACKET_HEADER_SIZE, body_length);
    body_to_host(expected);
    FUZZ_CHECK(std::memcmp(expected, g_body, MAX_BODY_LENGTH) == 0);
    uint16_t type;
    std::memcpy(&type, g_body, 2);
    FUZZ_CHECK((outcome == WebFrameOutcome::Reply) == (type == MSG_TYPE_PICTURE));
  }
  if (outcome == WebFrameOutcome::Reply) {
    FUZZ_CHECK(load_be32(reply) == PACKET_MAGIC && load_be32(reply + 4) == MAX_BODY_LENGTH);
    FUZZ_CHECK(load_be16(reply + PACKET_HEADER_SIZE) == MSG_TYPE_PICTURE);
  }

  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::string_view token = query_value(target, "t");
  const std::string_view name = query_value(target, "name");
  FUZZ_CHECK(inside(token, target) && inside(name, target) && inside(target_path(target), target));
  FUZZ_CHECK(web_token_matches(token, token) == !token.empty());
  if (!token.empty()) {
    std::string other(token);
    other[other.size() - 1] ^= 1;
    FUZZ_CHECK(!web_token_matches(token, other));
  }
  const std::string narrow = page_name_to_narrow(percent_decode(name));
  FUZZ_CHECK(!narrow.empty() && narrow.size() < TEXT_FIELD_SIZE);
  for (unsigned char c : narrow) FUZZ_CHECK(c >= 0x20 && c != 0x7F);

  const LiveCommand live = parse_live_command(target);
  const std::string_view words = target.substr(std::min(target.find_first_not_of(' '), target.size()));
  const std::string_view first_word = words.substr(0, words.find(' '));
  FUZZ_CHECK((live.kind == LiveCommand::Kind::NotLive) == (first_word != "live"));
  if (live.kind == LiveCommand::Kind::On)
    FUZZ_CHECK(live.width >= LIVE_MIN_WIDTH && live.width <= LIVE_MAX_WIDTH && live.quality >= 1 && live.quality <= 100);

  uint32_t ping = 0;
  const PagePing ping_kind = parse_page_ping(target, &ping);
  FUZZ_CHECK((ping_kind == PagePing::NotPing) == (target.substr(0, 4) != "ping" || (target.size() > 4 && target[4] != ' ')));
  if (ping_kind == PagePing::Ping) {
    char pong[PAGE_PONG_MAX];
    const size_t length = write_page_pong(pong, ping, 4294967295u);
    const std::string expected = "pong " + std::to_string(ping) + " 4294967295";
    FUZZ_CHECK(length <= PAGE_PONG_MAX && std::string_view(pong, length) == expected);
    // Digits only, at most ten of them: read back, they are the number.
    const std::string digits(target.substr(5));
    FUZZ_CHECK(!digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(std::stoull(digits) == ping);
  }

  const PointerCommand pointer = parse_pointer_command(target);
  FUZZ_CHECK((pointer.kind == PointerCommand::Kind::NotPointer) == (first_word != "pointer"));
  switch (pointer.kind) {
    case PointerCommand::Kind::Move:
    case PointerCommand::Kind::Wheel:
      FUZZ_CHECK(pointer.a >= -POINTER_DELTA_LIMIT && pointer.a <= POINTER_DELTA_LIMIT);
      FUZZ_CHECK(pointer.b >= -POINTER_DELTA_LIMIT && pointer.b <= POINTER_DELTA_LIMIT);
      break;
    case PointerCommand::Kind::At:
      FUZZ_CHECK(pointer.a >= 0 && pointer.a <= POINTER_AT_MAX && pointer.b >= 0 && pointer.b <= POINTER_AT_MAX);
      break;
    case PointerCommand::Kind::Button:
      FUZZ_CHECK(pointer.a >= 1 && pointer.a <= POINTER_BUTTON_COUNT);
      break;
    default:
      break;
  }
  // The input as a page's messages, one per line: buttons end up all let go.
  g_buttons_down = 0;
  {
    PagePointer page;
    std::string_view rest = target;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      page.on_text(rest.substr(0, end));
      FUZZ_CHECK(g_buttons_down >= 0 && g_buttons_down <= POINTER_BUTTON_COUNT);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  FUZZ_CHECK(g_buttons_down == 0);
  return 0;
}
