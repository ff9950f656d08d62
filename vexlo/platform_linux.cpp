/*
 * Wraps pthread mutexes, clocks, stdio and rename for the portable code, reporting file failures
 * as null, -1 or false.
 */
#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "c_lock.h"

namespace vexlo {

static_assert(sizeof(pthread_mutex_t) <= 64, "CLock storage too small");

// The mutex lives in CLock's raw bytes; this cast holds only between the constructor's init and
// the destructor's destroy.
static pthread_mutex_t* Native(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

CLock::CLock() { pthread_mutex_init(Native(native_), nullptr); }
CLock::~CLock() { pthread_mutex_destroy(Native(native_)); }
void CLock::Lock() { pthread_mutex_lock(Native(native_)); }
void CLock::Unlock() { pthread_mutex_unlock(Native(native_)); }

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_mon counts from 0, so January becomes 1; 987654321 ns gives 987 ms, cut, not rounded.
  return LocalTime{local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,     local.tm_sec,  static_cast<int>(now.tv_nsec / 1000000)};
}

// Asked for every log entry: one system call per thread, not per entry.
unsigned long CurrentThreadId() {
  thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
  return id;
}

// POSIX files are always shareable and have no text mode.
std::FILE* OpenSharedForAppend(const char* path) { return std::fopen(path, "a"); }

std::FILE* OpenSharedEmptied(const char* path) { return std::fopen(path, "w"); }

const int kStreamLineEndBytes = 1;

int64_t StreamPosition(std::FILE* stream) {
  const off_t at = ftello(stream);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool RenameOver(const char* from, const char* to) { return std::rename(from, to) == 0; }

void SleepMilliseconds(uint32_t ms) {
  if (ms == 0) return;
  // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal leaves the unslept time in pause, so the loop sleeps only the rest.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace vexlo
