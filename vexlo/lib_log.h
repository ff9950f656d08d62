// The library's own log file "qzvlog.log": printf-style entries with a level,
// a time stamp and the thread id, each flushed as it is written. Once the file
// passes kLogRotateBytes it becomes "qzvlog.log.1" (replacing an older one)
// and a new file is begun. Should the rename keep failing (on Windows another
// program may hold the file), the file is begun afresh at twice the limit, so
// at most about three times the limit is ever kept.
#ifndef VEXLO_LIB_LOG_H
#define VEXLO_LIB_LOG_H

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace vexlo {

enum : int32_t { LOG_EMRG = 0, LOG_ALRT, LOG_CRIT, LOG_ERR, LOG_WARN, LOG_NOTC, LOG_INFO, LOG_DBUG, LOG_DSTK };

extern const char* const LogLevelNames[9];
// Entries above this level are dropped: 3 at load, 7 once the log is set up.
extern std::atomic<int32_t> LogThreshold;

extern const char kLogFileName[];
extern const char kRotatedLogFileName[];
constexpr uint64_t kLogRotateBytes = 10u * 1024 * 1024;

// Replaces kLogRotateBytes, so tests need not write 10 MiB; 0 restores it.
void SetLogRotateBytes(uint64_t bytes);

// The file operations the log goes through (platform.h), so tests can make
// them fail.
struct LogFileOps {
  std::FILE* (*openForAppend)(const char* path);
  std::FILE* (*openEmptied)(const char* path);
  bool (*renameOver)(const char* from, const char* to);
};
// Puts `ops` in place of the platform's; null restores them.
void SetLogFileOps(const LogFileOps* ops);

// First step of Vexon_Start: (re)opens "qzvlog.log" in the current directory
// for appending (rotating it first when it is already past the limit) and
// raises the threshold to 7. A file that cannot be opened turns logging off
// silently; one that cannot be opened again after a rotation is retried at
// each later entry.
void LogSetUp();

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void LibLog(int32_t level, const char* format, ...);

}  // namespace vexlo

#endif  // VEXLO_LIB_LOG_H
