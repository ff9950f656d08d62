#include "dsu_test_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "socket_platform.h"
#include "socket_util.h"

namespace dsutest {

uint32_t crc32_bitwise(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {
void put_le16(Bytes& p, size_t at, uint16_t v) {
  p[at] = uint8_t(v);
  p[at + 1] = uint8_t(v >> 8);
}
void put_le32(Bytes& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

void seal(Bytes& packet) {
  put_le32(packet, 8, 0);
  put_le32(packet, 8, crc32_bitwise(packet.data(), packet.size()));
}

Bytes request(uint32_t type, const Bytes& message, uint32_t clientId) {
  Bytes p(20 + message.size());
  std::memcpy(p.data(), "DSUC", 4);
  put_le16(p, 4, 1001);
  put_le16(p, 6, uint16_t(p.size() - 16));
  put_le32(p, 12, clientId);
  put_le32(p, 16, type);
  std::copy(message.begin(), message.end(), p.begin() + 20);
  seal(p);
  return p;
}

Bytes version_request() { return request(0x100000, {}); }

Bytes info_request(const Bytes& slots, int32_t count) {
  Bytes message(4);
  put_le32(message, 0, uint32_t(count < 0 ? int32_t(slots.size()) : count));
  message.insert(message.end(), slots.begin(), slots.end());
  return request(0x100001, message);
}

Bytes data_request(uint8_t flags, uint8_t slot, const Bytes& mac) {
  Bytes message{flags, slot};
  message.insert(message.end(), mac.begin(), mac.end());
  return request(0x100002, message);
}

uint16_t le16(const Bytes& p, size_t at) { return uint16_t(p.at(at) | (p.at(at + 1) << 8)); }
uint32_t le32(const Bytes& p, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p.at(at + i);
  return v;
}
uint64_t le64(const Bytes& p, size_t at) { return uint64_t(le32(p, at)) | (uint64_t(le32(p, at + 4)) << 32); }
float le_float(const Bytes& p, size_t at) {
  const uint32_t bits = le32(p, at);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool sound_answer(const Bytes& p) {
  if (p.size() < 20 || std::memcmp(p.data(), "DSUS", 4) != 0 || le16(p, 4) != 1001 || le16(p, 6) != p.size() - 16)
    return false;
  Bytes zeroed = p;
  put_le32(zeroed, 8, 0);
  return crc32_bitwise(zeroed.data(), zeroed.size()) == le32(p, 8);
}

DataPacket read_data_packet(const Bytes& p) {
  DataPacket d{};
  d.slot = p.at(20);
  d.state = p.at(21);
  d.model = p.at(22);
  d.connection = p.at(23);
  d.mac.assign(p.begin() + 24, p.begin() + 30);
  d.battery = p.at(30);
  d.connected = p.at(31);
  d.number = le32(p, 32);
  d.buttons1 = p.at(36);
  d.buttons2 = p.at(37);
  d.home = p.at(38);
  d.touch = p.at(39);
  d.leftX = p.at(40);
  d.leftY = p.at(41);
  d.rightX = p.at(42);
  d.rightY = p.at(43);
  d.analog.assign(p.begin() + 44, p.begin() + 56);
  d.timestampUs = le64(p, 68);
  for (int i = 0; i < 3; ++i) {
    d.accel[i] = le_float(p, 76 + 4 * i);
    d.gyro[i] = le_float(p, 88 + 4 * i);
  }
  return d;
}

Client::Client(uint16_t serverPort, const char* localAddress)
    : fd_(socket_udp_bind_sole(localAddress, 0)), serverPort_(serverPort) {}

Client::~Client() {
  if (fd_ != -1) socket_close(fd_);
}

void Client::send(const Bytes& packet) {
  socket_send_datagram(fd_, packet.data(), int(packet.size()), "127.0.0.1", serverPort_);
}

std::optional<Bytes> Client::receive(int ms) {
  if (socket_check_fd(fd_, ms) <= 0) return std::nullopt;
  uint8_t buffer[2048];
  uint16_t port = 0;
  char address[24] = {};
  const int n = socket_receive_from(fd_, buffer, sizeof buffer, &port, address);
  if (n < 0) return std::nullopt;
  return Bytes(buffer, buffer + n);
}

std::optional<Bytes> Client::receive_type(uint32_t type, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto packet = receive(int(left));
    if (!packet) return std::nullopt;
    if (packet->size() >= 20 && le32(*packet, 16) == type) return packet;
  }
}

bool Client::quiet() {
  sockplat::WaitError error;
  return sockplat::wait_readable(fd_, 0, &error) == 0;
}

void Client::drain() {
  while (!quiet()) receive(1);
}

}  // namespace dsutest
