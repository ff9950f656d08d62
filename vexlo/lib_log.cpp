#include "lib_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_lock.h"
#include "platform.h"

namespace vexlo {

const char* const LogLevelNames[9] = {"EMRG", "ALRT", "CRIT", "ERR ", "WARN", "NOTC", "INFO", "DBUG", "DSTK"};
std::atomic<int32_t> LogThreshold{LOG_ERR};
const char kLogFileName[] = "qzvlog.log";
const char kRotatedLogFileName[] = "qzvlog.log.1";

namespace {

// Read before the log lock is taken; only LogSetUp changes it.
std::atomic<bool> g_enabled{false};
char g_logPath[260];
std::FILE* g_stream = nullptr;  // guarded by LogLock()
uint64_t g_rotateBytes = kLogRotateBytes;  // guarded by LogLock()
// The size past which the next rotation is tried: the limit, or somewhat
// further after a rename failed (on Windows another program may hold the file
// open), so that a failing rename is not retried for every entry.
uint64_t g_rotateAt = kLogRotateBytes;  // guarded by LogLock()

// Made by the first set-up and kept until unload. The innermost lock of the
// library: nothing else is locked while it is held.
CLock& LogLock() {
  static CLock lock;
  return lock;
}

// Closes the file when the library is unloaded. No export runs by then, so
// the log lock (possibly already gone) is not needed.
struct LogCloser {
  ~LogCloser() {
    g_enabled.store(false);
    if (g_stream != nullptr) std::fclose(g_stream);
    g_stream = nullptr;
  }
} g_logCloser;

// With the log lock held.
void OpenLogStream() {
  g_stream = OpenSharedForAppend(g_logPath);
  if (g_stream != nullptr) std::fseek(g_stream, 0, SEEK_END);
  g_enabled.store(g_stream != nullptr);
}

// With the log lock held and the stream open, between entries: an entry is
// never split between the two files.
void RotateWhenPastLimit() {
  const int64_t size = StreamPosition(g_stream);
  if (size < 0 || static_cast<uint64_t>(size) <= g_rotateAt) return;  // a pipe or device has no size
  // The stream is closed first: Windows renames no file that is open.
  std::fclose(g_stream);
  g_stream = nullptr;
  if (RenameOver(g_logPath, kRotatedLogFileName)) {
    g_rotateAt = g_rotateBytes;
  } else {
    g_rotateAt = static_cast<uint64_t>(size) + g_rotateBytes / 10;
  }
  OpenLogStream();
}

}  // namespace

void SetLogRotateBytes(uint64_t bytes) {
  CLockGuard guard(LogLock());
  g_rotateBytes = bytes != 0 ? bytes : kLogRotateBytes;
  g_rotateAt = g_rotateBytes;
}

void LogSetUp() {
  CLock& lock = LogLock();
  CLockGuard guard(lock);
  // A repeated start reopens the file, so the log follows the current
  // directory of that start and no stream is leaked.
  if (g_stream != nullptr) {
    std::fclose(g_stream);
    g_stream = nullptr;
  }
  std::snprintf(g_logPath, sizeof g_logPath, "%s", kLogFileName);
  OpenLogStream();
  // A file grown past the limit by an earlier run is rotated now.
  g_rotateAt = g_rotateBytes;
  if (g_stream != nullptr) RotateWhenPastLimit();
  LogThreshold.store(LOG_DBUG);
}

void LibLog(int32_t level, const char* format, ...) {
  if (!g_enabled.load()) return;
  CLockGuard guard(LogLock());
  if (g_stream == nullptr || level > LogThreshold.load() || level < 0 || level > LOG_DSTK) return;

  LocalTime t = CurrentLocalTime();
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "b1.3 %02d-%02d %02d:%02d:%02d.%3.3d", t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  std::fprintf(g_stream, "[%s] %s %i: ", stamp, LogLevelNames[level], static_cast<int>(CurrentThreadId()));

  // No length limit: a message longer than the stack buffer gets a heap one;
  // if that cannot be had, the shortened text is written.
  char small[512];
  std::va_list args;
  va_start(args, format);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed >= static_cast<int>(sizeof small)) {
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
    if (big != nullptr) {
      va_start(args, format);
      std::vsnprintf(big, static_cast<size_t>(needed) + 1, format, args);
      va_end(args);
      std::fputs(big, g_stream);
      std::free(big);
    } else {
      std::fputs(small, g_stream);
    }
  } else if (needed > 0) {
    std::fputs(small, g_stream);
  }
  std::fputs("\n", g_stream);
  std::fflush(g_stream);
  RotateWhenPastLimit();
}

}  // namespace vexlo
