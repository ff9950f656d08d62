#include "lib_log.h"

#include <algorithm>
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

// Set by a set-up whose file opened, cleared at unload; read before the log
// lock is taken.
std::atomic<bool> g_enabled{false};
char g_logPath[260];
std::FILE* g_stream = nullptr;  // guarded by LogLock(); null while a reopen is due
uint64_t g_rotateBytes = kLogRotateBytes;  // guarded by LogLock()
// The size past which the next rotation is tried: the limit, or somewhat
// further after a rename failed (on Windows another program may hold the file
// open), so that a failing rename is not retried for every entry.
uint64_t g_rotateAt = kLogRotateBytes;  // guarded by LogLock()

// The file's size as this library wrote it: read once at each open, then
// counted entry by entry, so an entry costs no system call to learn it. -1: a
// pipe or device, which has no size. Read from the file again every
// kSizeRecheckEntries entries (another process may append to the same file)
// and before a rotation, which only a real size may start.
constexpr uint32_t kSizeRecheckEntries = 256;
int64_t g_size = -1;                 // guarded by LogLock()
uint32_t g_entriesSinceRecheck = 0;  // guarded by LogLock()

const LogFileOps kPlatformFileOps{OpenSharedForAppend, OpenSharedEmptied, RenameOver};
const LogFileOps* g_fileOps = &kPlatformFileOps;  // guarded by LogLock()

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
  g_stream = g_fileOps->openForAppend(g_logPath);
  if (g_stream != nullptr) std::fseek(g_stream, 0, SEEK_END);
  g_size = g_stream != nullptr ? StreamPosition(g_stream) : -1;
  g_entriesSinceRecheck = 0;
}

// Adds what one write of `text` put in the file.
void Counted(const char* text) {
  if (g_size < 0) return;
  int64_t bytes = 0;
  for (const char* c = text; *c != '\0'; ++c) bytes += *c == '\n' ? kStreamLineEndBytes : 1;
  g_size += bytes;
}

// With the log lock held and the stream open: one entry, flushed.
void WriteEntry(int32_t level, const char* format, std::va_list args) {
  LocalTime t = CurrentLocalTime();
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "b1.3 %02d-%02d %02d:%02d:%02d.%3.3d", t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  char prefix[320];
  std::snprintf(prefix, sizeof prefix, "[%s] %s %i: ", stamp, LogLevelNames[level], static_cast<int>(CurrentThreadId()));
  if (std::fputs(prefix, g_stream) >= 0) Counted(prefix);

  // No length limit: a message longer than the stack buffer gets a heap one;
  // if that cannot be had, the shortened text is written.
  char small[512];
  std::va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed >= static_cast<int>(sizeof small)) {
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
    if (big != nullptr) {
      std::vsnprintf(big, static_cast<size_t>(needed) + 1, format, again);
      if (std::fputs(big, g_stream) >= 0) Counted(big);
      std::free(big);
    } else if (std::fputs(small, g_stream) >= 0) {
      Counted(small);
    }
  } else if (needed > 0) {
    if (std::fputs(small, g_stream) >= 0) Counted(small);
  }
  va_end(again);
  if (std::fputs("\n", g_stream) >= 0) Counted("\n");
  std::fflush(g_stream);
}

void WriteNote(int32_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  WriteEntry(level, format, args);
  va_end(args);
}

// With the log lock held and the stream open, between entries: an entry is
// never split between the two files. The file never grows past twice the
// limit: when the rename still fails there, the file is begun afresh. A file
// that cannot be opened again is retried at the next entry.
void RotateWhenPastLimit() {
  const bool recheck = ++g_entriesSinceRecheck >= kSizeRecheckEntries;
  if (!recheck && (g_size < 0 || static_cast<uint64_t>(g_size) <= g_rotateAt)) return;
  g_entriesSinceRecheck = 0;
  g_size = StreamPosition(g_stream);
  const int64_t size = g_size;
  if (size < 0 || static_cast<uint64_t>(size) <= g_rotateAt) return;  // a pipe or device has no size
  // The stream is closed first: Windows renames no file that is open.
  std::fclose(g_stream);
  g_stream = nullptr;
  if (g_fileOps->renameOver(g_logPath, kRotatedLogFileName)) {
    g_rotateAt = g_rotateBytes;
    OpenLogStream();
    return;
  }
  const uint64_t cap = 2 * g_rotateBytes;
  if (static_cast<uint64_t>(size) >= cap) {
    g_rotateAt = g_rotateBytes;
    g_stream = g_fileOps->openEmptied(g_logPath);
    g_size = g_stream != nullptr ? StreamPosition(g_stream) : -1;
    g_entriesSinceRecheck = 0;
    if (g_stream != nullptr)
      WriteNote(LOG_WARN, "%s could not be renamed to %s: its earlier entries were dropped", kLogFileName,
                kRotatedLogFileName);
    return;
  }
  g_rotateAt = std::min(static_cast<uint64_t>(size) + g_rotateBytes / 10, cap);
  OpenLogStream();
}

}  // namespace

void SetLogFileOps(const LogFileOps* ops) {
  CLockGuard guard(LogLock());
  g_fileOps = ops != nullptr ? ops : &kPlatformFileOps;
}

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
  g_enabled.store(g_stream != nullptr);
  // A file grown past the limit by an earlier run is rotated now.
  g_rotateAt = g_rotateBytes;
  if (g_stream != nullptr) RotateWhenPastLimit();
  LogThreshold.store(LOG_DBUG);
}

void LibLog(int32_t level, const char* format, ...) {
  if (!g_enabled.load()) return;
  CLockGuard guard(LogLock());
  if (level > LogThreshold.load() || level < 0 || level > LOG_DSTK) return;
  if (g_stream == nullptr) OpenLogStream();  // the reopen after a rotation failed
  if (g_stream == nullptr) return;
  std::va_list args;
  va_start(args, format);
  WriteEntry(level, format, args);
  va_end(args);
  RotateWhenPastLimit();
}

}  // namespace vexlo
