/*
 * Talks to the server as a phone would: finds it by UDP query, exchanges framed messages over TCP,
 * and sends datagrams over a separate UDP channel. The body builders return bytes already in
 * network order, message_frame puts a header in front, and the connection classes send the result.
 * ControlConnection and DatagramChannel each need a successful open before they send, and both
 * refuse when their socket is not valid. Picture download is a chain of request and reply pairs
 * over the control connection. The last part turns text into key events without touching the
 * network.
 */
#include "phone_client.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace phone {
namespace {

using Clock = std::chrono::steady_clock;

// Waits take a duration, so loops fix one deadline and ask here before each wait; repeated partial
// reads then cannot stretch the total time. A passed deadline gives 0, never a negative number,
// and 0.9 ms left also truncates to 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// TurnedAway, Protocol, NoPicture and BadArgument have no socket-level counterpart, so they are
// never produced here; callers set them from context.
Status from_net(NetResult r) {
  switch (r) {
    case NetResult::Ok:
      return Status::Ok;
    case NetResult::Refused:
      return Status::Refused;
    case NetResult::TimedOut:
      return Status::TimedOut;
    case NetResult::Closed:
      return Status::Closed;
    case NetResult::Failed:
      break;
  }
  return Status::Failed;
}

// Takes a body in host order and converts it in place, so it must run exactly once per body, after
// the last field is written.
std::vector<uint8_t> finish_body(std::vector<uint8_t> host_body) {
  body_to_network(host_body.data(), host_body.size());
  return host_body;
}

// memcpy keeps the write valid at any alignment. The bytes stay in host order until finish_body
// converts them.
void put_host16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

const char* status_name(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Refused:
      return "connection refused";
    case Status::TimedOut:
      return "timed out";
    case Status::TurnedAway:
      return "turned away";
    case Status::Closed:
      return "connection closed";
    case Status::Protocol:
      return "protocol error";
    case Status::NoPicture:
      return "no picture";
    case Status::Failed:
      return "network failure";
    case Status::BadArgument:
      return "bad argument";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "unknown";
}

std::vector<uint16_t> default_discovery_ports() {
  std::vector<uint16_t> ports;
  // The counter is wider than a port: with a last port of 65535, a 16-bit counter would wrap to 0
  // and the loop would not end.
  for (uint32_t p = DEFAULT_DISCOVERY_PORT_FIRST; p <= DEFAULT_DISCOVERY_PORT_LAST; ++p)
    ports.push_back(static_cast<uint16_t>(p));
  return ports;
}

// ---- Bodies -------------------------------------------------------------------

std::vector<uint8_t> key_body(uint16_t key_code, uint32_t key_flags) {
  // The payload starts right behind the 2-byte type, possibly misaligned for its own fields, hence
  // the copy from a local struct.
  std::vector<uint8_t> body(2 + sizeof(KeyMessagePayload));
  put_host16(body.data(), MSG_TYPE_KEY);
  KeyMessagePayload payload{key_code, key_flags};
  std::memcpy(body.data() + 2, &payload, sizeof payload);
  return finish_body(std::move(body));
}

std::vector<uint8_t> pad_body(uint16_t index1, uint16_t value1, uint16_t index2, uint16_t value2) {
  std::vector<uint8_t> body(2 + sizeof(PadMessagePayload));
  put_host16(body.data(), MSG_TYPE_PAD);
  // The wire layout puts both indexes before both values, while the parameters come in index and
  // value pairs; swapping the middle two here would corrupt the message.
  PadMessagePayload payload{index1, index2, value1, value2};
  std::memcpy(body.data() + 2, &payload, sizeof payload);
  return finish_body(std::move(body));
}

// Layout: type at byte 0, operation at 2, offset at 4, 8 bytes in all.
std::vector<uint8_t> picture_request_body(uint16_t op, uint32_t offset) {
  std::vector<uint8_t> body(8);
  put_host16(body.data(), MSG_TYPE_PICTURE);
  put_host16(body.data() + 2, op);
  // The offset is big-endian in both forms: the converters leave it alone.
  store_be32(body.data() + 4, offset);
  return finish_body(std::move(body));
}

// The length in the header counts the body alone, not the header. The body is copied as it is, so
// it must already be in network order.
std::vector<uint8_t> message_frame(const std::vector<uint8_t>& wire_body, uint32_t sequence) {
  std::vector<uint8_t> frame(PACKET_HEADER_SIZE + wire_body.size());
  PacketHeader header{PACKET_MAGIC, static_cast<uint32_t>(wire_body.size()), sequence};
  header_to_wire(header, frame.data());
  std::copy(wire_body.begin(), wire_body.end(), frame.begin() + PACKET_HEADER_SIZE);
  return frame;
}

// ---- Discovery ------------------------------------------------------------------

std::array<uint8_t, DISCOVERY_PACKET_SIZE> discovery_query(const std::string& phone_name) {
  std::array<uint8_t, DISCOVERY_PACKET_SIZE> q{};
  store_be32(q.data(), DISCOVERY_MAGIC);
  store_be32(q.data() + 4, SERVICE_INFO_SIZE);
  // The array starts zeroed and at most TEXT_FIELD_SIZE - 1 bytes are copied, so a long name is
  // cut and the field still ends in a zero byte.
  size_t n = std::min(phone_name.size(), TEXT_FIELD_SIZE - 1);
  std::memcpy(q.data() + 8 + offsetof(ServiceInfo, name), phone_name.data(), n);
  return q;
}

// Rejects a datagram of any other size before reading from it, and leaves info untouched on
// failure. The address is not in the packet; discover fills it in from the sender.
bool parse_discovery_answer(const uint8_t* data, size_t length, ServerInfo* info) {
  if (length != DISCOVERY_PACKET_SIZE) return false;
  if (load_be32(data) != DISCOVERY_MAGIC || load_be32(data + 4) != SERVICE_INFO_SIZE) return false;
  ServiceInfo raw;
  std::memcpy(&raw, data + 8, sizeof raw);  // packed copy: the text fields keep their bounds
  // The ports are read from the packet rather than from raw, whose numbers are still in network
  // order.
  info->tcp_port = load_be16(data + 8);
  info->udp_port = load_be16(data + 10);
  info->name.assign(raw.name, text_field_length(raw.name));
  return true;
}

// Sends one query to each listed port, then listens on the same socket until the deadline, or
// until the first valid answer unless collect_all is set. The list is emptied first, so an early
// failure does not leave old results in it.
Status discover(const DiscoverOptions& options, std::vector<ServerInfo>* found) {
  found->clear();
  if (!net_startup()) return Status::Failed;
  if (options.ports.empty()) return Status::BadArgument;
  SocketHandle s;
  if (udp_open(0, 0, options.broadcast, &s) != NetResult::Ok) return Status::Failed;

  uint32_t target = options.broadcast ? broadcast_address() : options.address;
  auto query = discovery_query(options.phone_name);
  // One successful send is enough to go on, since a server may listen on any of the ports.
  bool sent_any = false;
  for (uint16_t port : options.ports)
    if (udp_send_to(s, target, port, query.data(), query.size()) == NetResult::Ok) sent_any = true;
  if (!sent_any) return Status::Failed;

  auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  uint8_t buffer[1500];
  for (;;) {
    size_t got = 0;
    uint32_t from = 0;
    uint16_t from_port = 0;
    NetResult r = udp_receive_from(s, buffer, sizeof buffer, remaining_ms(deadline), &got, &from, &from_port);
    // Windows reports an earlier ICMP "port unreachable" as a reset: not an
    // answer, keep listening.
    if (r == NetResult::Closed || r == NetResult::Refused) continue;
    // A timeout or another receive error ends the listening; answers gathered so far are still
    // returned as Ok.
    if (r != NetResult::Ok) break;
    ServerInfo info;
    if (!parse_discovery_answer(buffer, got, &info)) continue;
    info.address = ipv4_text(from);
    // Address and TCP port together identify a server. Two servers on one host with different TCP
    // ports are both kept, while a repeated answer is dropped.
    bool seen = std::any_of(found->begin(), found->end(), [&](const ServerInfo& f) {
      return f.address == info.address && f.tcp_port == info.tcp_port;
    });
    if (!seen) found->push_back(info);
    if (!options.collect_all) break;
    if (remaining_ms(deadline) == 0) break;
  }
  return found->empty() ? Status::TimedOut : Status::Ok;
}

// ---- Control connection ------------------------------------------------------------

Status ControlConnection::fail(Status status, std::string text) {
  error_ = std::move(text);
  return status;
}

// Drops any earlier connection first, then connects and, if asked, watches briefly for an
// immediate close. The options are stored because read_reply needs the reply timeout later.
Status ControlConnection::open(uint32_t address, uint16_t port, const ConnectOptions& options) {
  socket_.reset();
  options_ = options;
  error_.clear();
  if (!net_startup()) return fail(Status::Failed, "the socket library could not be started");
  std::string where = ipv4_text(address) + ":" + std::to_string(port);
  NetResult r = tcp_connect(address, port, options.connect_timeout_ms, &socket_);
  switch (r) {
    case NetResult::Ok:
      break;
    case NetResult::Refused:
      return fail(Status::Refused, "connection to " + where + " refused: is the server running?");
    case NetResult::TimedOut:
      return fail(Status::TimedOut, "no answer from " + where + " within " +
                                        std::to_string(options.connect_timeout_ms) + " ms");
    default:
      return fail(from_net(r), "cannot connect to " + where);
  }
  // A TCP connect can succeed before the server decides whether to keep the phone, so success
  // alone does not prove admission. A wait of 0 or less skips the check.
  if (options.admission_wait_ms <= 0) return Status::Ok;
  // The server never speaks first; a close seen now means it turned us away.
  r = peek_state(socket_, options.admission_wait_ms);
  if (r == NetResult::Closed) {
    socket_.reset();
    return fail(Status::TurnedAway, "the server at " + where +
                                        " closed the connection at once: another phone is connected");
  }
  if (r == NetResult::Failed) {
    socket_.reset();
    return fail(Status::Failed, "connection to " + where + " failed");
  }
  // A timed-out peek lands here too and is the good case: the server stayed silent and kept the
  // connection open.
  return Status::Ok;
}

// Closes gracefully: ends the sending side, then reads until the server closes as well. Closing at
// once with unread replies pending could make TCP reset the connection and lose messages still on
// their way. The socket is released whatever the outcome, and with no connection there is nothing
// to do.
Status ControlConnection::finish(int timeout_ms) {
  if (!socket_.valid()) return Status::Ok;
  Status result = Status::Failed;
  if (shutdown_send(socket_) == NetResult::Ok) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t sink[REPLY_FRAME_SIZE];
    for (;;) {
      size_t got = 0;
      NetResult r = receive_some(socket_, sink, sizeof sink, remaining_ms(deadline), &got);
      if (r == NetResult::Ok) continue;  // late replies nobody waits for
      // Here a close by the server is the expected end, not an error as it is in read_reply.
      result = r == NetResult::Closed ? Status::Ok : from_net(r);
      break;
    }
  }
  socket_.reset();
  return result;
}

// Expects a body in network order. It does not wait for a reply; request does that for messages
// that have one.
Status ControlConnection::send_body(const std::vector<uint8_t>& wire_body) {
  if (!socket_.valid()) return fail(Status::Failed, "not connected");
  if (wire_body.empty() || wire_body.size() > MAX_BODY_LENGTH)
    return fail(Status::BadArgument, "message body of " + std::to_string(wire_body.size()) + " bytes");
  // Messages on this connection carry sequence 0; only DatagramChannel counts.
  auto frame = message_frame(wire_body, 0);
  NetResult r = send_all(socket_, frame.data(), frame.size());
  if (r == NetResult::Closed) return fail(Status::Closed, "the server closed the connection");
  if (r != NetResult::Ok) return fail(Status::Failed, "sending a message failed");
  return Status::Ok;
}

// Collects one fixed-size reply frame and hands out its body, still in network order, so callers
// read fields with the load_be functions. The timeout covers the whole frame, not each piece.
Status ControlConnection::read_reply(std::array<uint8_t, MAX_BODY_LENGTH>* wire_body) {
  if (!socket_.valid()) return fail(Status::Failed, "not connected");
  uint8_t frame[REPLY_FRAME_SIZE];
  size_t have = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(options_.reply_timeout_ms);
  while (have < sizeof frame) {
    size_t got = 0;
    // TCP may split a frame, say into 600 and 456 bytes, so each read appends. Asking only for the
    // missing bytes keeps the start of a following reply out of this frame.
    NetResult r = receive_some(socket_, frame + have, sizeof frame - have, remaining_ms(deadline), &got);
    if (r == NetResult::TimedOut)
      return fail(Status::TimedOut, "no complete reply within " + std::to_string(options_.reply_timeout_ms) +
                                        " ms (" + std::to_string(have) + " of 1056 bytes)");
    if (r == NetResult::Closed)
      return fail(Status::Closed, have == 0 ? "the server closed the connection"
                                            : "the server closed the connection in the middle of a reply");
    if (r != NetResult::Ok) return fail(Status::Failed, "receiving a reply failed");
    have += got;
  }
  PacketHeader header = header_from_wire(frame);
  // Replies have a full-length body even when little of it is used, so any other length means the
  // stream is not at a frame boundary.
  if (header.magic != PACKET_MAGIC || header.bodyLength != MAX_BODY_LENGTH)
    return fail(Status::Protocol, "reply frame with a bad header");
  std::memcpy(wire_body->data(), frame + PACKET_HEADER_SIZE, MAX_BODY_LENGTH);
  return Status::Ok;
}

Status ControlConnection::request(const std::vector<uint8_t>& wire_body,
                                  std::array<uint8_t, MAX_BODY_LENGTH>* reply) {
  Status s = send_body(wire_body);
  return s == Status::Ok ? read_reply(reply) : s;
}

// Asks for a snapshot to learn the size, then requests chunks by offset, one at a time. For 2500
// bytes arriving 1000 per reply, the offsets are 0, 1000 and 2000, and the last chunk is trimmed
// to 500. If a later chunk fails, picture holds the part received so far, so check the status
// before using it.
Status ControlConnection::fetch_picture(std::vector<uint8_t>* picture, const Progress& progress) {
  picture->clear();
  std::array<uint8_t, MAX_BODY_LENGTH> reply;
  Status s = request(picture_request_body(PICTURE_SNAPSHOT, 0), &reply);
  if (s != Status::Ok) return s;
  if (load_be16(reply.data()) != MSG_TYPE_PICTURE || load_be16(reply.data() + 2) != PICTURE_SNAPSHOT)
    return fail(Status::Protocol, "the snapshot reply is not a picture message");
  uint32_t total = load_be32(reply.data() + 4);
  if (total == 0) return fail(Status::NoPicture, "the server has no snapshot to send (size 0)");
  // Must come before reserve: the size is the server's word, and the limit bounds the memory it
  // can make this side allocate.
  if (total > MAX_PICTURE_BYTES)
    return fail(Status::Protocol, "the server announced a picture of " + std::to_string(total) + " bytes");
  picture->reserve(total);
  if (progress) progress(0, total);
  while (picture->size() < total) {
    // The bytes already stored serve as the next offset, so a chunk shorter than the maximum
    // leaves no gap.
    uint32_t offset = static_cast<uint32_t>(picture->size());
    s = request(picture_request_body(PICTURE_CHUNK, offset), &reply);
    if (s != Status::Ok) return s;
    if (load_be16(reply.data()) != MSG_TYPE_PICTURE || load_be16(reply.data() + 2) != PICTURE_CHUNK)
      return fail(Status::Protocol, "a chunk reply is not a picture message");
    uint32_t n = load_be32(reply.data() + 4);
    // Keeps the copy below inside the reply array.
    if (n > PICTURE_CHUNK_SIZE)
      return fail(Status::Protocol, "a chunk reply claims " + std::to_string(n) + " bytes");
    // An empty chunk would leave the offset unchanged and repeat the same request forever.
    if (n == 0)
      return fail(Status::Protocol, "the picture ended at " + std::to_string(offset) + " of " +
                                        std::to_string(total) + " bytes (was it replaced?)");
    // A file that grew since the snapshot reply: keep the announced size.
    n = std::min<uint32_t>(n, total - offset);
    picture->insert(picture->end(), reply.begin() + 8, reply.begin() + 8 + n);
    if (progress) progress(static_cast<uint32_t>(picture->size()), total);
  }
  return Status::Ok;
}

// ---- Datagram channel ---------------------------------------------------------------

std::vector<uint8_t> sequence_reset_frame() {
  // 14 bytes: the 2-byte type and three 4-byte words.
  std::vector<uint8_t> body(14, 0);  // type 2: three words with no meaning
  put_host16(body.data(), MSG_TYPE_WORDS);
  return message_frame(finish_body(std::move(body)), 0);
}

// Sends the reset frame, numbered 0, before any message, then leaves the counter at 1 for the
// first one. If that send fails the socket is dropped, so send_body refuses to run.
Status DatagramChannel::open(uint32_t address, uint16_t port) {
  socket_.reset();
  if (!net_startup()) return Status::Failed;
  if (udp_open(0, 0, false, &socket_) != NetResult::Ok) return Status::Failed;
  address_ = address;
  port_ = port;
  sequence_ = 1;
  auto reset = sequence_reset_frame();
  if (udp_send_to(socket_, address_, port_, reset.data(), reset.size()) != NetResult::Ok) {
    socket_.reset();
    return Status::Failed;
  }
  return Status::Ok;
}

Status DatagramChannel::send_body(const std::vector<uint8_t>& wire_body) {
  if (!socket_.valid()) return Status::Failed;
  if (wire_body.empty() || wire_body.size() > MAX_DATAGRAM_BODY) return Status::BadArgument;
  auto frame = message_frame(wire_body, sequence_);
  NetResult r = udp_send_to(socket_, address_, port_, frame.data(), frame.size());
  if (r != NetResult::Ok) return Status::Failed;
  // Advances only after a successful send, so a message that failed locally leaves no gap in the
  // numbering.
  ++sequence_;
  return Status::Ok;
}

// ---- Typing text ----------------------------------------------------------------------

namespace {

constexpr uint16_t VK_TAB_CODE = 0x09;
constexpr uint16_t VK_RETURN_CODE = 0x0D;

// US layout punctuation: unshifted and shifted character on each key.
struct PunctuationKey {
  char plain;
  char shifted;
  uint16_t key_code;
};
constexpr PunctuationKey kPunctuation[] = {
    {';', ':', 0xBA},  // VK_OEM_1
    {'=', '+', 0xBB},  // VK_OEM_PLUS
    {',', '<', 0xBC},  // VK_OEM_COMMA
    {'-', '_', 0xBD},  // VK_OEM_MINUS
    {'.', '>', 0xBE},  // VK_OEM_PERIOD
    {'/', '?', 0xBF},  // VK_OEM_2
    {'`', '~', 0xC0},  // VK_OEM_3
    {'[', '{', 0xDB},  // VK_OEM_4
    {'\\', '|', 0xDC}, // VK_OEM_5
    {']', '}', 0xDD},  // VK_OEM_6
    {'\'', '"', 0xDE}, // VK_OEM_7
};
// The position is the digit: '%' stands at index 5, so it becomes the 5 key with shift.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";  // shift + 0..9

// Maps one character to a key on the US layout and says whether shift is needed. Letter and digit
// key codes equal the ASCII codes of 'A' to 'Z' and '0' to '9', so 'a' and 'A' share 0x41 and
// differ only in shift. On false, key_code is not set.
bool key_for(char c, uint16_t* key_code, bool* shift) {
  *shift = false;
  if (c >= 'a' && c <= 'z') {
    *key_code = static_cast<uint16_t>('A' + (c - 'a'));
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    *key_code = static_cast<uint16_t>(c);
    *shift = true;
    return true;
  }
  if (c >= '0' && c <= '9') {
    *key_code = static_cast<uint16_t>(c);
    return true;
  }
  switch (c) {
    case ' ':
      *key_code = 0x20;
      return true;
    case '\t':
      *key_code = VK_TAB_CODE;
      return true;
    case '\n':
      *key_code = VK_RETURN_CODE;
      return true;
    default:
      break;
  }
  // Stops at 10 so that the string's terminating zero is not compared; a zero byte in the text is
  // thus rejected.
  for (int d = 0; d < 10; ++d) {
    if (c == kShiftedDigits[d]) {
      *key_code = static_cast<uint16_t>('0' + d);
      *shift = true;
      return true;
    }
  }
  for (const auto& k : kPunctuation) {
    // Either character selects the key, and the match decides shift: '/' gives 0xBF alone, '?'
    // gives 0xBF with shift.
    if (c == k.plain || c == k.shifted) {
      *key_code = k.key_code;
      *shift = c == k.shifted;
      return true;
    }
  }
  return false;
}

}  // namespace

// All or nothing: one character without a key empties the list and reports its index, so half a
// text is never typed. A carriage return has no key, so "a\r\n" fails at position 1.
bool text_to_key_events(const std::string& text, std::vector<KeyEvent>* events, size_t* bad_position) {
  events->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t code = 0;
    bool shift = false;
    if (!key_for(text[i], &code, &shift)) {
      events->clear();
      if (bad_position) *bad_position = i;
      return false;
    }
    // Shift is pressed and released around each character that needs it, so it never stays held
    // for the next. "Ab" gives four events: shift down, 0x41 down and up, shift up, 0x42 down and
    // up.
    if (shift) events->push_back({VK_SHIFT_CODE, KEY_DOWN});
    events->push_back({code, KEY_DOWN | KEY_UP});
    if (shift) events->push_back({VK_SHIFT_CODE, KEY_UP});
  }
  return true;
}

}  // namespace phone
