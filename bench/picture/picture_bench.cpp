// Picture requests: chunk requests (op 2) over a 300 KB snapshot file, one
// request and its 1056-byte reply at a time as a phone fetches a picture,
// through the real network service and picture handler. Reference in the
// same run: as many op-3 requests, which the handler answers unchanged with
// no file work, so the ratio is the cost of the per-request
// open/seek/read/close. Writes "654321.jpg" into the current directory.
//
//   picture_bench [--rounds=5] [--transfers=10] [--kib=300] [--quick]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "phone_client.h"
#include "service_context.h"
#include "snapshot_encoder.h"
#include "wire.h"

using namespace bench;

namespace {

// One request and its reply; false when the reply is missing or malformed.
bool round_trip(benchnet::Sock s, const std::vector<uint8_t>& request, uint8_t* reply) {
  return benchnet::send_all(s, request.data(), request.size()) &&
         benchnet::receive_exact(s, reply, int(REPLY_FRAME_SIZE)) && load_be32(reply) == PACKET_MAGIC;
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const size_t rounds = options.get("rounds", options.quick ? 1 : 5);
  const size_t transfers = options.get("transfers", options.quick ? 2 : 10);
  const size_t file_size = options.get("kib", 300) * 1024;
  if (!benchnet::startup()) return 1;

  // The snapshot file: bytes that differ from chunk to chunk.
  const std::vector<uint8_t> picture = write_picture_file(SNAPSHOT_FILE_NAME, file_size, "picture_bench");
  if (picture.empty()) return 1;

  ServiceContext* service = start_service();
  benchnet::Sock phone = connect_phone(service);
  if (phone == benchnet::kNoSocket) {
    std::fprintf(stderr, "picture_bench: cannot connect on loopback\n");
    return 1;
  }
  const size_t chunks = (file_size + PICTURE_CHUNK_SIZE - 1) / PICTURE_CHUNK_SIZE;
  std::vector<std::vector<uint8_t>> chunk_requests, echo_requests;
  for (size_t i = 0; i < chunks; ++i) {
    chunk_requests.push_back(frame(phone::picture_request_body(PICTURE_CHUNK, uint32_t(i * PICTURE_CHUNK_SIZE))));
    echo_requests.push_back(frame(phone::picture_request_body(3, uint32_t(i * PICTURE_CHUNK_SIZE))));
  }

  std::vector<uint8_t> received(file_size);
  uint8_t reply[REPLY_FRAME_SIZE];
  // One whole transfer of the file (or as many echo requests); seconds, or -1.
  auto transfer = [&](const std::vector<std::vector<uint8_t>>& requests, bool keep) {
    const auto start = Clock::now();
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!round_trip(phone, requests[i], reply)) return -1.0;
      if (keep) {
        uint32_t n = load_be32(reply + PACKET_HEADER_SIZE + 4);
        if (n > PICTURE_CHUNK_SIZE || i * PICTURE_CHUNK_SIZE + n > file_size) return -1.0;
        std::memcpy(received.data() + i * PICTURE_CHUNK_SIZE, reply + PACKET_HEADER_SIZE + 8, n);
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  transfer(echo_requests, false);  // warm-up
  std::vector<double> chunk_rate, echo_rate, transfer_ms;
  for (size_t r = 0; r < rounds; ++r) {
    std::vector<double> chunk_s, echo_s;
    for (size_t t = 0; t < transfers; ++t) {
      echo_s.push_back(transfer(echo_requests, false));
      std::fill(received.begin(), received.end(), 0);
      chunk_s.push_back(transfer(chunk_requests, true));
      if (chunk_s.back() < 0 || echo_s.back() < 0 || received != picture) {
        std::fprintf(stderr, "picture_bench: a transfer failed or brought other bytes\n");
        return 1;
      }
    }
    double chunk_total = 0, echo_total = 0;
    for (double s : chunk_s) chunk_total += s;
    for (double s : echo_s) echo_total += s;
    chunk_rate.push_back(chunks * transfers / chunk_total);
    echo_rate.push_back(chunks * transfers / echo_total);
    transfer_ms.push_back(median(chunk_s) * 1000);
  }

  note("picture: " + std::to_string(rounds) + " rounds of " + std::to_string(transfers) +
       " whole transfers of a " + std::to_string(file_size / 1024) + " KiB file (" + std::to_string(chunks) +
       " chunk requests each, one at a time), op-3 requests as reference; medians over rounds");
  const double rate = median(chunk_rate);
  row("picture TCP", "chunk round trips/s (op 2 vs op 3)", rate, median(echo_rate), "/s", ">= 20000/s",
      rate >= 20000);
  row("picture TCP", "whole " + std::to_string(file_size / 1024) + " KiB transfer", median(transfer_ms),
      chunks * 1000.0 / median(echo_rate), "ms", "", true);
  benchnet::close(phone);
  std::fflush(nullptr);
  std::_Exit(0);
}
