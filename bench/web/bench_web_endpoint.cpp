/*
 * Starts the endpoint on loopback and hands back its handle, key and real port, which is read
 * after the start because port 0 leaves the choice open.
 */
#include "bench_web_endpoint.h"

#include <cstdio>

bool start_bench_web_endpoint(const char* program, BenchWebEndpoint* endpoint) {
  WebEndpointOptions options;
  options.firstPort = 0;
  options.token = "0123456789abcdef0123456789abcdef";
  options.bindAddress = "127.0.0.1";  // measured over loopback only
  endpoint->handle = start_web_endpoint(options);
  if (!endpoint->handle) {
    std::fprintf(stderr, "%s: the web endpoint did not start\n", program);
    return false;
  }
  endpoint->token = options.token;
  endpoint->port = web_endpoint_address(*endpoint->handle).port;
  return true;
}
