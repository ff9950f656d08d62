// A log line costs no heap memory: a pad message logs one line each, and the
// message path allocates nothing. This program counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "log_printf.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

char g_seen[256];

void keep_line(const char* line) {
  std::snprintf(g_seen, sizeof g_seen, "%s", line);
}

TEST(LogPrintf, ALineIsMadeSafeWithoutHeapMemory) {
  set_log_sink(keep_line);
  struct Case {
    const char* format;
    const char* argument;
    std::string shown;
  };
  // The pad handler's line (GBK, longer than a short string's inline room),
  // and a name from the network with controls in it.
  const Case cases[] = {
      {"\xB0\xB4\xBC\xFC:%s,\xBC\xFC\xD6\xB5:100\n", "1", "\xB0\xB4\xBC\xFC:1,\xBC\xFC\xD6\xB5:100\n"},
      {"name %s joined\n", "\x1b[2Jphone\rx", "name ?[2Jphone?x joined\n"},
      {"%s", "no line end\x7f", "no line end?"},
  };
  for (const Case& c : cases) {
    const long before = g_allocations.load();
    LogPrintf(c.format, c.argument);
    EXPECT_EQ(g_allocations.load() - before, 0) << c.shown;
    EXPECT_EQ(std::string(g_seen), c.shown);
  }
  set_log_sink(nullptr);
}

}  // namespace
