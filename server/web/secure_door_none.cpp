// A build without TLS has no secure page: the plain page is the only one.
#include "web_endpoint_internal.h"

SocketOpener open_secure_door(WebEndpoint&, const std::filesystem::path&, const std::vector<std::string>&,
                              std::string*) {
  return nullptr;
}
