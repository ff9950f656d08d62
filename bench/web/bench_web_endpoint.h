// The real web endpoint for the web benchmarks: on loopback only, on a free
// port, with a fixed key.
#pragma once

#include <cstdint>
#include <string>

#include "web_endpoint.h"

struct BenchWebEndpoint {
  WebEndpointHandle handle;
  std::string token;
  uint16_t port = 0;
};

// False, with a line naming `program`, when the endpoint did not start.
bool start_bench_web_endpoint(const char* program, BenchWebEndpoint* endpoint);
