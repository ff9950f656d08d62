// Client side of the phone protocol: discovery, the TCP control connection,
// the datagram channel and the picture fetch. Used by the tavix-phone tool,
// by the tests and by the benchmarks. Bodies are built in host form and
// turned into wire form with the server's own converters (wire.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "phone_socket.h"
#include "wire.h"

namespace phone {

enum class Status {
  Ok,
  Refused,       // nothing listens on the port
  TimedOut,      // no connection, answer or reply within the time limit
  TurnedAway,    // the server closed the connection at once: another phone is connected
  Closed,        // the server closed or reset an admitted connection
  Protocol,      // the server's bytes do not follow the protocol
  NoPicture,     // the server reported a snapshot of size 0
  Failed,        // a socket call failed for another reason
  BadArgument,   // the caller's request cannot be sent (too long, unknown host...)
};
const char* status_name(Status status);

constexpr uint16_t DEFAULT_DISCOVERY_PORT_FIRST = 6400;
constexpr uint16_t DEFAULT_DISCOVERY_PORT_LAST = 6404;
std::vector<uint16_t> default_discovery_ports();

// ---- Message bodies, in wire form ------------------------------------------

std::vector<uint8_t> key_body(uint16_t key_code, uint32_t key_flags);
// A pair whose index is PAD_NO_INPUT is absent.
std::vector<uint8_t> pad_body(uint16_t index1, uint16_t value1, uint16_t index2, uint16_t value2);
// `offset` is read by the server for PICTURE_CHUNK only.
std::vector<uint8_t> picture_request_body(uint16_t op, uint32_t offset);
// Header (magic, body length, sequence; big-endian) followed by the body.
std::vector<uint8_t> message_frame(const std::vector<uint8_t>& wire_body, uint32_t sequence);

// ---- Discovery ---------------------------------------------------------------

struct ServerInfo {
  std::string address;  // where the answer came from, dotted text
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  std::string name;     // the server's user name (ANSI bytes, as sent)
};

// The 140-byte query a phone sends: tcpPort and udpPort 0 (the server takes
// the datagram's source port), empty address, the phone's name.
std::array<uint8_t, DISCOVERY_PACKET_SIZE> discovery_query(const std::string& phone_name);
// True for exactly 140 bytes with the discovery magic and info length 132.
bool parse_discovery_answer(const uint8_t* data, size_t length, ServerInfo* info);

struct DiscoverOptions {
  uint32_t address = 0;                      // where to send the query (network order)
  bool broadcast = false;                    // send to 255.255.255.255 instead
  std::vector<uint16_t> ports = default_discovery_ports();
  std::string phone_name = "tavix-phone";
  int timeout_ms = 3000;
  bool collect_all = false;                  // wait the whole time for more answers
};
// Sends one query to each port and gathers the answers (one per server:
// repeated answers from the same address and TCP port are kept once).
// Ok when at least one server answered, TimedOut otherwise.
Status discover(const DiscoverOptions& options, std::vector<ServerInfo>* found);

// ---- Control connection --------------------------------------------------------

struct ConnectOptions {
  int connect_timeout_ms = 3000;
  // After the connect, how long to watch for the immediate close by which the
  // server turns a second phone away.
  int admission_wait_ms = 300;
  int reply_timeout_ms = 10000;
};

class ControlConnection {
 public:
  Status open(uint32_t address, uint16_t port, const ConnectOptions& options = {});
  bool is_open() const { return socket_.valid(); }
  // Drops the connection at once.
  void close() { socket_.reset(); }
  // Leaves politely: ends the sending direction, waits up to timeout_ms for
  // the server to close its side, then closes. The server frees its one
  // connection slot before it closes, so once this returns Ok every message
  // sent has been read and the next phone is admitted. TimedOut when the
  // server kept the connection open (it is closed anyway).
  Status finish(int timeout_ms);

  // One message frame, sequence 0 (the control connection ignores it).
  Status send_body(const std::vector<uint8_t>& wire_body);
  // Reads one 1056-byte reply frame, whatever the pieces it arrives in;
  // checks its header and leaves the body in wire form.
  Status read_reply(std::array<uint8_t, MAX_BODY_LENGTH>* wire_body);
  Status request(const std::vector<uint8_t>& wire_body, std::array<uint8_t, MAX_BODY_LENGTH>* reply);

  // Takes a snapshot (op 1) and reads it with chunk requests (op 2) until the
  // announced size is reached. `progress` gets (bytes so far, total).
  using Progress = std::function<void(uint32_t done, uint32_t total)>;
  Status fetch_picture(std::vector<uint8_t>* picture, const Progress& progress = nullptr);

  // A human-readable account of the last failure.
  const std::string& error() const { return error_; }

  static constexpr uint32_t MAX_PICTURE_BYTES = 256u << 20;

 private:
  Status fail(Status status, std::string text);

  SocketHandle socket_;
  ConnectOptions options_;
  std::string error_;
};

// ---- Datagram channel --------------------------------------------------------------

// The server keeps one sequence filter for all senders and drops every
// datagram whose number is not above the last one it took, so a new channel
// first restarts the numbering with a sequence-0 datagram whose body (type 2)
// the server does not act on; messages then carry 1, 2, 3...
std::vector<uint8_t> sequence_reset_frame();

class DatagramChannel {
 public:
  // Opens the socket and sends the sequence reset.
  Status open(uint32_t address, uint16_t port);
  // One frame per datagram, sequence 1, 2, 3...
  Status send_body(const std::vector<uint8_t>& wire_body);
  uint32_t next_sequence() const { return sequence_; }

 private:
  SocketHandle socket_;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  uint32_t sequence_ = 1;
};

// ---- Typing text ------------------------------------------------------------------------

struct KeyEvent {
  uint16_t key_code;
  uint32_t key_flags;
  bool operator==(const KeyEvent& o) const { return key_code == o.key_code && key_flags == o.key_flags; }
};
constexpr uint16_t VK_SHIFT_CODE = 0x10;

// US keyboard layout: each character becomes a press+release (flags 3) of its
// virtual key; shifted characters are wrapped in shift down (1) / shift up (2).
// Returns false and the offending byte's position for anything unmappable.
bool text_to_key_events(const std::string& text, std::vector<KeyEvent>* events, size_t* bad_position);

}  // namespace phone
