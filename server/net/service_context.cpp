#include "service_context.h"

#include <cstring>

void store_last_query(ServiceContext& context, const ServiceInfo& query) {
  std::lock_guard<std::mutex> lock(context.lastQueryLock);
  context.lastQuery = query;
}

ServiceInfo load_last_query(ServiceContext& context) {
  std::lock_guard<std::mutex> lock(context.lastQueryLock);
  return context.lastQuery;
}

void copy_text_field(const char (&field)[TEXT_FIELD_SIZE], char (&out)[TEXT_FIELD_SIZE + 1]) {
  size_t n = text_field_length(field);
  std::memcpy(out, field, n);
  out[n] = '\0';
}
