// An emulator's side of the DSU protocol, for tests: requests built byte by
// byte from the protocol's description (not by the server's own encoder),
// answers read at their documented offsets, on a loopback UDP socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dsutest {

using Bytes = std::vector<uint8_t>;

// CRC-32 (IEEE, reflected, as zlib's), bit by bit: independent of the
// server's table-driven one.
uint32_t crc32_bitwise(const uint8_t* data, size_t length);

// A request: "DSUC", version, length, CRC (over the whole packet with the
// CRC field zeroed), client id, type, message.
Bytes request(uint32_t type, const Bytes& message, uint32_t clientId = 0x1234abcd);
Bytes version_request();
// `count` is slots.size() unless given (a test may claim more than it sends).
Bytes info_request(const Bytes& slots, int32_t count = -1);
Bytes data_request(uint8_t flags, uint8_t slot, const Bytes& mac = Bytes(6, 0));
// Rewrites the CRC field after a test changed the packet on purpose.
void seal(Bytes& packet);

// Little-endian reads at a packet offset.
uint16_t le16(const Bytes& p, size_t at);
uint32_t le32(const Bytes& p, size_t at);
uint64_t le64(const Bytes& p, size_t at);
float le_float(const Bytes& p, size_t at);
// Whether an answer's header is a server's, version 1001, its length field
// matching and its CRC right.
bool sound_answer(const Bytes& p);

// A data packet (100 bytes), read at the offsets the protocol gives.
struct DataPacket {
  int slot, state, model, connection, battery, connected;
  Bytes mac;
  uint32_t number;
  uint8_t buttons1, buttons2, home, touch;
  uint8_t leftX, leftY, rightX, rightY;
  Bytes analog;  // 12: D-pad left, down, right, up, Square, Cross, Circle, Triangle, R1, L1, R2, L2
  uint64_t timestampUs;
  float accel[3], gyro[3];
};
DataPacket read_data_packet(const Bytes& p);

class Client {
 public:
  // A socket on `localAddress` (a loopback one) and a free port, speaking to
  // 127.0.0.1:serverPort.
  explicit Client(uint16_t serverPort, const char* localAddress = "127.0.0.1");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return fd_ != -1; }
  void send(const Bytes& packet);
  // The next datagram, waiting up to `ms` for it.
  std::optional<Bytes> receive(int ms = 3000);
  // The next datagram of `type` (others are skipped), waiting up to `ms`.
  std::optional<Bytes> receive_type(uint32_t type, int ms = 3000);
  // Nothing has arrived (checked without waiting).
  bool quiet();
  // Throws away whatever has arrived.
  void drain();

 private:
  int fd_ = -1;
  uint16_t serverPort_;
};

}  // namespace dsutest
