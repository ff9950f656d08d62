// Throughput and latency measurements against a running server, shared by the
// `bench` command and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "phone_client.h"

namespace phone {

struct LatencySummary {
  size_t count = 0;
  double p50_ms = 0, p90_ms = 0, p99_ms = 0, max_ms = 0;
};
// Nearest-rank percentiles of the samples (milliseconds).
LatencySummary summarize_latencies(std::vector<double> samples_ms);

struct RateResult {
  Status status = Status::Ok;
  size_t messages = 0;    // messages sent (or round trips completed)
  double seconds = 0;
  double per_second() const { return seconds > 0 ? messages / seconds : 0; }
};

// Round trips of picture requests with op 3, which the server answers with
// the request's own bytes and no snapshot: the cost of one request/reply.
RateResult bench_round_trips(ControlConnection& connection, size_t count, LatencySummary* latency);

// `count` pad messages over the control connection, followed by one round
// trip so that the time covers the server having read them all.
RateResult bench_pad_tcp(ControlConnection& connection, size_t count, uint16_t index, uint16_t value);

// `count` pad datagrams; the channel never answers, so this is the send rate.
RateResult bench_pad_udp(DatagramChannel& channel, size_t count, uint16_t index, uint16_t value);

}  // namespace phone
