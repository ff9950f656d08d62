#include "log_printf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "name_text.h"

namespace {
std::atomic<LogLineSink> g_log_sink{nullptr};
}

void set_log_sink(LogLineSink sink) { g_log_sink.store(sink); }

int LogPrintf(const char* format, ...) {
  LogLineSink sink = g_log_sink.load();
  if (!sink) return 0;
  char buffer[4096];  // one buffer per call: callers on several threads never share it
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return n;
  // Lines carry phones' names and addresses: whatever control characters
  // those bring are replaced here, once for every line and every front end.
  // The line's own end stays. In place, in the buffer: a pad message logs a
  // line each, and the message path allocates nothing.
  size_t size = std::strlen(buffer);
  const bool line_end = size > 0 && buffer[size - 1] == '\n';
  if (line_end) --size;
  replace_control_characters_gbk(buffer, size);
  sink(buffer);
  return n;
}
