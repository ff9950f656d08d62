/*
 * Times request/reply round trips and one-way pad messages on a connection or channel that the
 * caller has already opened. Each run stops at the first failure and returns the status together
 * with what was completed until then. Round-trip times are also collected one by one and reduced
 * to percentiles.
 */
#include "phone_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace phone {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Needs a sorted, non-empty list. For 5 samples, the 50th percentile has rank ceil(2.5) = 3, which
// is index 2.
double nearest_rank(const std::vector<double>& sorted, double percent) {
  size_t rank = static_cast<size_t>(std::ceil(percent / 100.0 * sorted.size()));
  rank = std::max<size_t>(rank, 1);
  return sorted[std::min(rank, sorted.size()) - 1];
}

}  // namespace

LatencySummary summarize_latencies(std::vector<double> samples_ms) {
  LatencySummary s;
  s.count = samples_ms.size();
  if (samples_ms.empty()) return s;
  std::sort(samples_ms.begin(), samples_ms.end());
  s.p50_ms = nearest_rank(samples_ms, 50);
  s.p90_ms = nearest_rank(samples_ms, 90);
  s.p99_ms = nearest_rank(samples_ms, 99);
  s.max_ms = samples_ms.back();
  return s;
}

// A failed trip ends the run before it is recorded, so the summary and the message count cover
// completed trips only.
RateResult bench_round_trips(ControlConnection& connection, size_t count, LatencySummary* latency) {
  RateResult result;
  std::vector<double> samples;
  samples.reserve(count);
  const auto body = picture_request_body(3, 0);
  std::array<uint8_t, MAX_BODY_LENGTH> reply;
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    result.status = connection.request(body, &reply);
    if (result.status != Status::Ok) break;
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++result.messages;
  }
  result.seconds = seconds_since(start);
  *latency = summarize_latencies(std::move(samples));
  return result;
}

RateResult bench_pad_tcp(ControlConnection& connection, size_t count, uint16_t index, uint16_t value) {
  RateResult result;
  // Built once outside the timed loop, so that the loop measures sending alone.
  const auto body = pad_body(index, value, PAD_NO_INPUT, 0);
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    result.status = connection.send_body(body);
    if (result.status != Status::Ok) break;
    ++result.messages;
  }
  // This request is left out of the message count but included in the time. After a failed send it
  // is skipped, so the send's status is kept.
  if (result.status == Status::Ok) {
    std::array<uint8_t, MAX_BODY_LENGTH> reply;
    result.status = connection.request(picture_request_body(3, 0), &reply);
  }
  result.seconds = seconds_since(start);
  return result;
}

RateResult bench_pad_udp(DatagramChannel& channel, size_t count, uint16_t index, uint16_t value) {
  RateResult result;
  const auto body = pad_body(index, value, PAD_NO_INPUT, 0);
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    // Ok means that the datagram was handed over locally, not that it arrived.
    result.status = channel.send_body(body);
    if (result.status != Status::Ok) break;
    ++result.messages;
  }
  result.seconds = seconds_since(start);
  return result;
}

}  // namespace phone
