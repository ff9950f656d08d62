/*
 * Plays the far end of the phone's connections in tests, over blocking loopback sockets. Control
 * traffic passes through read_frame, which turns a byte stream into header and body; PictureStore
 * then builds an answer in wire form and reply_frame wraps it to a fixed size before sending.
 * FakeControlServer runs such a conversation on its own thread, so a test can drive the client
 * from the main one.
 */
#include "phone_fakes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace fakes {

using phone::NetResult;
using phone::SocketHandle;

// The time-out applies to each receive, so a slow sender can stretch the total wait beyond
// timeout_ms.
bool read_exact(const SocketHandle& s, size_t n, std::vector<uint8_t>* out, int timeout_ms) {
  out->assign(n, 0);
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    if (phone::receive_some(s, out->data() + have, n - have, timeout_ms, &got) != NetResult::Ok) return false;
    have += got;
  }
  return true;
}

std::vector<uint8_t> read_until_closed(const SocketHandle& s, int timeout_ms) {
  std::vector<uint8_t> all;
  uint8_t buffer[4096];
  for (;;) {
    size_t got = 0;
    // A time-out ends the loop just as a close does, and the bytes gathered so far are still
    // returned.
    if (phone::receive_some(s, buffer, sizeof buffer, timeout_ms, &got) != NetResult::Ok) break;
    all.insert(all.end(), buffer, buffer + got);
  }
  return all;
}

bool read_frame(const SocketHandle& s, Frame* frame, int timeout_ms) {
  std::vector<uint8_t> header;
  if (!read_exact(s, PACKET_HEADER_SIZE, &header, timeout_ms)) return false;
  frame->header = header_from_wire(header.data());
  // Checked before the body is read, because read_exact allocates the full announced length up
  // front.
  if (frame->header.bodyLength > MAX_BODY_LENGTH) return false;
  return read_exact(s, frame->header.bodyLength, &frame->body, timeout_ms);
}

std::vector<uint8_t> reply_frame(const std::vector<uint8_t>& wire_body, uint32_t magic, uint32_t body_length) {
  // The frame keeps its full size whatever body_length says, so a test can announce a length that
  // differs from what is sent.
  std::vector<uint8_t> f(REPLY_FRAME_SIZE, 0);
  header_to_wire(PacketHeader{magic, body_length, 0}, f.data());
  std::copy_n(wire_body.begin(), std::min<size_t>(wire_body.size(), MAX_BODY_LENGTH),
              f.begin() + PACKET_HEADER_SIZE);
  return f;
}

FakeControlServer::FakeControlServer(Serve serve) {
  phone::net_startup();
  // If listening fails, port() stays 0 and no thread starts, which is why the destructor tests
  // joinable().
  if (phone::tcp_listen(phone::loopback_address(), 0, &listener_) != NetResult::Ok) return;
  port_ = phone::local_port(listener_);
  thread_ = std::thread([this, serve] {
    SocketHandle peer;
    if (phone::tcp_accept(listener_, 5000, &peer) != NetResult::Ok) return;
    accepted_ = true;
    serve(peer);
  });
}

FakeControlServer::~FakeControlServer() {
  // The thread uses this object's members, so it must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

std::vector<uint8_t> PictureStore::answer(const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply(MAX_BODY_LENGTH, 0);
  std::copy_n(request.begin(), std::min<size_t>(request.size(), MAX_BODY_LENGTH), reply.begin());
  uint16_t op = load_be16(request.data() + 2);
  if (op == PICTURE_SNAPSHOT) {
    ++snapshots;
    store_be32(reply.data() + 4, static_cast<uint32_t>(picture.size()));
  } else if (op == PICTURE_CHUNK) {
    uint32_t offset = load_be32(request.data() + 4);
    chunk_offsets.push_back(offset);
    // With a 2500-byte picture, offsets 0 and 1024 give 1024 bytes each, 2048 gives 452, and 2500
    // or more gives 0.
    size_t n = offset >= picture.size() ? 0 : std::min<size_t>(PICTURE_CHUNK_SIZE, picture.size() - offset);
    // An offset past the end is replaced by 0, since even forming that iterator would be
    // undefined.
    std::copy_n(picture.begin() + (n ? offset : 0), n, reply.begin() + 8);
    store_be32(reply.data() + 4, static_cast<uint32_t>(n));
  }
  return reply;
}

void PictureStore::serve(const SocketHandle& s, size_t piece) {
  Frame f;
  while (read_frame(s, &f)) {
    auto bytes = reply_frame(answer(f.body));
    if (piece == 0) {
      phone::send_all(s, bytes.data(), bytes.size());
      continue;
    }
    // A 1056-byte frame with piece 100 goes out as ten sends of 100 and one of 56.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      phone::send_all(s, bytes.data() + at, std::min(piece, bytes.size() - at));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // Takes higher bits because the low bits of this kind of generator repeat quickly. Seed 0
    // starts with byte 198.
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

UdpPeer::UdpPeer() {
  phone::net_startup();
  phone::udp_open(phone::loopback_address(), 0, false, &socket);
  port = phone::local_port(socket);
}

std::vector<uint8_t> UdpPeer::receive(int timeout_ms, uint32_t* from, uint16_t* from_port) {
  std::vector<uint8_t> buffer(2048);
  size_t got = 0;
  uint32_t a = 0;
  uint16_t p = 0;
  if (phone::udp_receive_from(socket, buffer.data(), buffer.size(), timeout_ms, &got, &a, &p) != NetResult::Ok)
    return {};
  buffer.resize(std::min(got, buffer.size()));
  if (from) *from = a;
  if (from_port) *from_port = p;
  return buffer;
}

void UdpPeer::send_to(uint16_t to_port, const std::vector<uint8_t>& bytes) {
  phone::udp_send_to(socket, phone::loopback_address(), to_port, bytes.data(), bytes.size());
}

// Removes any leftover from an earlier run, so exists() reflects only what this test wrote.
ScratchFile::ScratchFile(const std::string& name) : path(name) { std::remove(path.c_str()); }

ScratchFile::~ScratchFile() { std::remove(path.c_str()); }

std::vector<uint8_t> ScratchFile::bytes() const {
  std::vector<uint8_t> all;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return all;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.insert(all.end(), buffer, buffer + n);
  std::fclose(f);
  return all;
}

bool ScratchFile::exists() const {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace fakes
