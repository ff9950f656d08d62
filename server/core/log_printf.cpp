#include "log_printf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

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
  sink(buffer);
  return n;
}
